/*
 * VarloH6W2DllWinXP: device-access library of the Varlo H6W2 MIPI capture
 * and test board. Flat C interface for host programs (C, C++, Python ctypes).
 *
 * Every board export takes a board index: the board's position in the table
 * that lookingViewableVarlos() builds. Texts that the library hands out are
 * UTF-16 (VarloWideChar) and stay owned by the library.
 *
 * Threads: every board export holds the board table shared for its call;
 * lookingViewableVarlos() and freeVarlosInfoListQueue() wait until no
 * export runs and then rebuild or discard the table alone. Do not call them
 * from a log callback. Calls into different boards run independently.
 *
 * Boards are real boards on USB (vendor 0x0525, product 0x0021, through
 * libusb-1.0) and virtual boards (varlo-boardsim) on the virtual board link.
 */
#ifndef VARLO_H6W2_DLL_WINXP_H
#define VARLO_H6W2_DLL_WINXP_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstdint>
#endif
#if defined(_WIN32)
#include <stddef.h>
#elif !defined(__cplusplus)
#include <uchar.h>
#endif

/* VARLO_API marks an export; VARLO_CALL is the calling convention of the
 * exports and of the log callback. On Windows the library is built with
 * VARLO_BUILDING_LIBRARY defined and hosts import it from the DLL; calls are
 * __cdecl there (the caller cleans the stack). */
#if defined(_WIN32)
#if defined(VARLO_BUILDING_LIBRARY)
#define VARLO_API __declspec(dllexport)
#else
#define VARLO_API __declspec(dllimport)
#endif
#define VARLO_CALL __cdecl
#elif defined(__GNUC__)
#define VARLO_API __attribute__((visibility("default")))
#define VARLO_CALL
#else
#define VARLO_API
#define VARLO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A UTF-16 code unit: the texts of device paths, USB location texts and the
 * library's file name. */
#if defined(_WIN32)
typedef wchar_t VarloWideChar;
#else
typedef char16_t VarloWideChar;
#endif

/* Result codes that several exports share, or that hosts test for. Each
 * export below lists all of its results; these names stand for the numbers. */
enum {
  /* Most board exports: no board at that index (each export names its own
   * code when it differs). */
  VARLO_BAD_BOARD_INDEX = -21,
  /* The request could not be sent: getVarloSWVersion(), resetVarloFromApp(),
   * getRunStepstate(), QueryVarloAppState() and the raw I2C exports. */
  VARLO_REQUEST_NOT_SENT = -1,
  /* No step of that name, register file or step id: the lookups, the picture
   * sizes and the starts by name. */
  VARLO_NOT_FOUND = -1,
  /* Raw I2C: the answer is not a write (read) answer or is shorter than its
   * count says; the board wrote (read) another count; no valid answer. */
  VARLO_I2C_WRONG_ANSWER = -2,
  VARLO_I2C_WRONG_COUNT = -3,
  VARLO_I2C_NO_VALID_ANSWER = -4,
  /* getPicture2File(), getPicture2Buffer(): no valid picture answer, or no
   * grab request before the retrieval. */
  VARLO_NO_PICTURE_ANSWER = -2,
  /* bInitUsbDevice(): the board cannot be opened; its pipes are not as
   * expected; bad index; the board is unavailable; open but not ready (the
   * board is open all the same: close it). */
  VARLO_OPEN_FAILED = -1,
  VARLO_OPEN_BAD_PIPES = -3,
  VARLO_OPEN_BAD_BOARD_INDEX = -8,
  VARLO_OPEN_UNAVAILABLE = -9,
  VARLO_OPEN_NOT_READY = -22
};

/* linkState values of a board record. */
enum {
  VARLO_LINK_CLOSED = 0,
  VARLO_LINK_UNAVAILABLE = -1,
  VARLO_LINK_NOT_READY = 1,
  VARLO_LINK_READY = 2,
  VARLO_LINK_REMOVED = -2
};

/* The head of a board record, as getVarloBoardInfo() returns it. Only these
 * fields may be read by a host; the rest of the record is private. */
typedef struct VarloBoardInfo {
  int32_t portNumber;   /* 1..127 from the port settings file, -1 when none
                           was free; negated when the board could not be
                           opened when it was found */
  int32_t hardwareType; /* 16 */
  int32_t linkState;    /* VARLO_LINK_* */
  const void* deviceEntry;
} VarloBoardInfo;

/* The host's progress callback: called on the loading thread with the board
 * index, one line of text ending in a line feed, and the caller's value. */
typedef void (VARLO_CALL *VarloLogCallback)(int boardIndex, const char* text, int userValue);

/* ---- Board table and connection ---- */

/* Finds the attached boards, probes each and gives each USB location its
 * remembered port number ($XDG_CONFIG_HOME/VarloPortSetting.ini, section
 * "USB-Location"). Returns the number of boards found. Close every open
 * board before calling it again. */
VARLO_API int VARLO_CALL lookingViewableVarlos(void);
/* Discards the board table (close every open board first). */
VARLO_API void VARLO_CALL freeVarlosInfoListQueue(void);
/* Number of boards in the table. */
VARLO_API int VARLO_CALL VarloCardNumber(void);
/* The board's record head, or NULL for a bad index; *locationOut (when not
 * NULL) receives the board's USB location text. */
VARLO_API const VarloBoardInfo* VARLO_CALL getVarloBoardInfo(int boardIndex, const VarloWideChar** locationOut);
/* The board's USB location text, or NULL for a bad index; *portNumberOut
 * (when not NULL) receives its port number. */
VARLO_API const VarloWideChar* VARLO_CALL getActivePortNname(int boardIndex, int* portNumberOut);

/* Opens a board. Returns the board index when it is open and ready;
 * -8 bad index, -9 the board is unavailable (a previous opening failed;
 * find the boards again), -1 the board cannot be opened, -3 its pipes are
 * not as expected, -22 open but not ready (getVarloStatus() tells when it
 * becomes ready). *indexOut (when not NULL) receives the index once the
 * board's worker objects exist. Opening an open board creates nothing new:
 * it returns the index when the board is ready, else -22. */
VARLO_API int VARLO_CALL bInitUsbDevice(int boardIndex, int* indexOut);
/* The serial the board reports (for a virtual board, its serial on the link),
 * "" when it is not known (a real board that could not be opened when it was
 * found), NULL for a bad index. It stays with the board across sessions and
 * re-plugs, unlike the index and the location. The text lives as long as the
 * board table. */
VARLO_API const char* VARLO_CALL getVarloBoardSerial(int boardIndex);
/* Reasons of getVarloBoardOpenFailure(). */
enum {
  VARLO_OPEN_FAILURE_NONE = 0,      /* the last opening reached the board */
  VARLO_OPEN_FAILURE_IN_USE = 1,    /* another program holds the board */
  VARLO_OPEN_FAILURE_NO_ACCESS = 2, /* no access right to the device */
  VARLO_OPEN_FAILURE_GONE = 3,      /* the board is no longer present */
  VARLO_OPEN_FAILURE_OTHER = 4
};
/* Why the last opening of a board failed (by discovery's probe or by
 * bInitUsbDevice()): one of VARLO_OPEN_FAILURE_*, VARLO_BAD_BOARD_INDEX for
 * a bad index. */
VARLO_API int VARLO_CALL getVarloBoardOpenFailure(int boardIndex);
/* Closes a board and releases everything its opening made. */
VARLO_API void VARLO_CALL CloseUsbDevice(int boardIndex);

/* ---- Hot-plug notification ----
 * While notification runs, the library notices boards plugged in and pulled
 * out (real boards through libusb's hot-plug events, on Windows through the
 * system's device-interface notifications; virtual boards as their sockets
 * come and go in the board directory) and keeps the board
 * table right: a board seen before at the same interface path gets its own
 * record and index back, probed again (closed, same port number); a new
 * board gets a new record at the end (its index is the old count); a board
 * pulled out keeps its record in VARLO_LINK_REMOVED, and every export on it
 * then fails with its usual error. Close a removed board with
 * CloseUsbDevice(). Exports that begin while the table changes wait for
 * the change (a few milliseconds); exports never wait while notification is
 * stopped.
 *
 * Each change is told to the host as one message, in one or both of two forms:
 *   message VARLO_MSG_BOARD_ARRIVED (0x401): wParam board index, lParam its
 *           port number after the probe (negative when it cannot be opened);
 *   message VARLO_MSG_BOARD_REMOVED (0x402): wParam board index, lParam 0.
 * - hostWindow: a file descriptor of the host, passed as (void*)(intptr_t)fd
 *   (NULL for none; fd 0 cannot be used), typically the write end of a pipe
 *   or socket pair whose read end the host's event loop (poll/epoll, a Qt
 *   QSocketNotifier, a GLib watch, Python's selectors) watches. Each message
 *   is one VarloNotifyMessage of 16 bytes in host byte order, written in one
 *   call; the host reads whole records. The library never waits for the
 *   host: when the descriptor cannot take a record at once (full or
 *   closed) the message is dropped. The host keeps the descriptor open until
 *   StopMipiUsbNotifyWin() has returned.
 *   On Windows hostWindow is the host's window (HWND, NULL for none): each
 *   message is posted to it with PostMessageW, message number, wParam and
 *   lParam as above.
 * - hostThreadId: any value but 0 makes the library queue the messages (up
 *   to 1024; beyond that the oldest is dropped) for WaitMipiUsbNotifyMessage().
 *   On Windows it is also the id of a host thread (GetCurrentThreadId()) to
 *   which each message is posted with PostThreadMessageW (a message with no
 *   window); the thread must have a message queue (have called PeekMessageW
 *   or GetMessageW) before notification starts.
 */

enum { VARLO_MSG_BOARD_ARRIVED = 0x401, VARLO_MSG_BOARD_REMOVED = 0x402 };

typedef struct VarloNotifyMessage {
  uint32_t message; /* VARLO_MSG_BOARD_ARRIVED or VARLO_MSG_BOARD_REMOVED */
  int32_t wParam;   /* board index */
  int32_t lParam;   /* port number (arrival) or 0 (removal) */
  uint32_t reserved; /* 0 */
} VarloNotifyMessage;

/* Starts notification. 1 when it runs; 0 when hostWindow is not an open
 * descriptor or no hot-plug source can watch on this machine. Calling it
 * while notification runs restarts it with the new targets. */
VARLO_API int VARLO_CALL InitMipiUsbNotifyWin(void* hostWindow, uint32_t hostThreadId);
/* Stops notification once the re-scan under way (if any) is done; returns 0,
 * at once when notification does not run. */
VARLO_API int VARLO_CALL StopMipiUsbNotifyWin(void);
/* Takes the next queued message (see hostThreadId): 1 with *message filled,
 * 0 when timeoutMs (negative: no limit) passed without one, -1 when no queue
 * runs and none is left (also after StopMipiUsbNotifyWin(), which wakes a
 * waiter). */
VARLO_API int VARLO_CALL WaitMipiUsbNotifyMessage(VarloNotifyMessage* message, int timeoutMs);

/* ---- Board queries and run control ---- */

/* The state of a step, as getRunStepstate() fills it. Byte offsets: 0 the
 * state byte, 1 the result kind (1: 32-bit values follow, 2: bytes follow),
 * 4 the result count, 5 the result bytes (kind 2), 8 the result values
 * (kind 1, host byte order). Bytes 2 and 3 are not written. */
typedef union VarloRunStepState {
  struct {
    uint8_t stateByte;
    uint8_t resultKind;
    uint8_t unused[2];
    uint8_t resultCount;
    uint8_t resultBytes[255];
  } head;
  struct {
    uint8_t head[8];
    int32_t resultValues[255];
  } kind1;
} VarloRunStepState;

/* 1 the board is ready and answers; -1 request not sent; -2 no valid answer;
 * -3 ready byte unreadable or not 0; -4 bad index. */
VARLO_API int VARLO_CALL QueryVarloAppState(int boardIndex);
/* 1 and *status when the status was read. A board that is not ready gives
 * its linkState (see VARLO_LINK_*) and leaves *status alone; a not-ready
 * board whose ready byte reads 0 becomes ready here. -3 request not sent,
 * -4 no valid answer, -21 bad index. */
VARLO_API int VARLO_CALL getVarloStatus(int boardIndex, uint8_t* status);
/* 1 with the eight firmware version words; 0 no valid answer; -1 request
 * not sent; -21 bad index. */
VARLO_API int VARLO_CALL getVarloSWVersion(int boardIndex, uint16_t version[8]);
/* Resets the board: 1 with its answer byte; 0 no valid answer; -1 request
 * not sent; -21 bad index. */
VARLO_API int VARLO_CALL resetVarloFromApp(int boardIndex, int* answer);
/* Has no effect on this board. */
VARLO_API void VARLO_CALL resetVarloByUSBDev(int boardIndex);
/* Starts stored step stepId: 1 request written (its answer is read by the
 * next getRunStepstate()); 0 not written; -21 bad index. */
VARLO_API int VARLO_CALL KickoffRunStep(int boardIndex, int stepId, int option1, int option2);
/* 1 valid answer (state filled when it is a step-state answer); 0 no valid
 * answer; -1 query not sent; -21 bad index. */
VARLO_API int VARLO_CALL getRunStepstate(int boardIndex, VarloRunStepState* state);
/* Number of steps stored in the board; 0 also when the query fails; -1 bad index. */
VARLO_API int VARLO_CALL qureyVarloTestStepCount(int boardIndex);
/* 16; -21 bad index. */
VARLO_API int VARLO_CALL getHardwareType(int boardIndex);
/* The library's file name (nameOut: at least 512 characters; the file
 * itself, libVarloH6W2DllWinXP.so.1.0.0.3, when loaded through its links) and
 * file version 1.0.0.3 as versionMS 0x00010000 and versionLS 0x00000003. */
VARLO_API void VARLO_CALL getDllVersion(VarloWideChar* nameOut, int* versionMS, int* versionLS);

/* ---- Loading steps ---- */

/* Loads the steps that a step directory file lists (header line "[Varlo test
 * steps Configure]"; one entry per line: a script file, "setting|register"
 * for a pair that is merged into scripts first, or "-reserved test step").
 * Names are relative to the directory file's folder. With directoryPath
 * NULL or empty, loads the entries that SearchingRegisterFiles() collected.
 * 0 when what was read was stored (also when there was nothing to load);
 * -3 the board is not open; -4 an exchange with the board failed (the load
 * ends at the first one); -5 more steps than a board holds (65536), or a
 * pair that merges into more than 256 scripts (nothing is sent); -21 bad
 * index. Each failure is also reported through the log callback. */
VARLO_API int VARLO_CALL LoadRegisterFiles(int boardIndex, const char* directoryPath, VarloLogCallback logCallback,
                                           int userValue);

/* What the last LoadRegisterFiles() of a board did, item by item, as
 * getLoadReportItem() hands it out. Item 0 is the outcome; then, entry by
 * entry of the step directory, the files each names (and whether they were
 * read), its reserved step, the lines its setting file leaves out, and the
 * steps stored from it. kind is a VARLO_REPORT_* value:
 *   OUTCOME   state VARLO_LOAD_*; path the step directory file ("" for the
 *             entries of SearchingRegisterFiles()); name why the load failed,
 *             in words ("" otherwise); stepCount the step count sent to the
 *             board; scripts the scripts compiled so far of scriptTotal (known
 *             once the files are read; both grow while the load runs).
 *   SCRIPT, SETTING, REGISTER  a script file, a pair's setting or register
 *             file: state VARLO_FILE_*; path as the library opened it (joined
 *             to the directory file's folder); name as the entry names it;
 *             stepId the entry's first step id.
 *   RESERVED  a reserved entry: stepId.
 *   LEFT_OUT  a line after [STREAM_OFF] of a pair's setting file that the
 *             merge leaves out (once per file): path, line (from 1).
 *   STEP      a script compiled and stored: stepId; path its file name or
 *             merged name ("setting+register.txt", "...~01.txt"); name its
 *             display name.
 * entry is the position of the entry the item belongs to, from 0 (-1 for
 * the outcome); fields an item has no use for are 0, -1 for stepId, and "". */
enum {
  VARLO_REPORT_OUTCOME = 0,
  VARLO_REPORT_SCRIPT = 1,
  VARLO_REPORT_SETTING = 2,
  VARLO_REPORT_REGISTER = 3,
  VARLO_REPORT_RESERVED = 4,
  VARLO_REPORT_STEP = 5,
  VARLO_REPORT_LEFT_OUT = 6
};
/* Outcomes of a load. A directory file that cannot be read or lists no step
 * leaves the board's previous entries in place, and those are loaded again:
 * the outcome still says that the file asked for was not loaded. */
enum {
  VARLO_LOAD_NONE = 0,                 /* no load since the board table was built */
  VARLO_LOAD_RUNNING = 1,              /* a load is under way */
  VARLO_LOAD_DONE = 2,                 /* every file named was read and every script stored */
  VARLO_LOAD_FILES_UNREAD = 3,         /* stored, but files named could not be read: their steps hold nothing */
  VARLO_LOAD_DIRECTORY_UNREADABLE = 4, /* the step directory file cannot be read */
  VARLO_LOAD_NO_STEP = 5,              /* it lists no step (no header line, or nothing after it) */
  VARLO_LOAD_NOT_OPEN = 6,             /* LoadRegisterFiles() gave -3 */
  VARLO_LOAD_LINK_FAILED = 7,          /* LoadRegisterFiles() gave -4 */
  VARLO_LOAD_TOO_MANY_STEPS = 8        /* LoadRegisterFiles() gave -5 */
};
/* Whether a named file was read. */
enum {
  VARLO_FILE_NOT_READ = 0,   /* the load ended before it */
  VARLO_FILE_READ = 1,
  VARLO_FILE_MISSING = 2,    /* nothing at that path */
  VARLO_FILE_FOLDER = 3,     /* a folder */
  VARLO_FILE_UNREADABLE = 4  /* there, but it cannot be read */
};

typedef struct VarloLoadReportItem {
  int32_t kind;        /* VARLO_REPORT_* */
  int32_t state;       /* OUTCOME: VARLO_LOAD_*; a file: VARLO_FILE_*; else 0 */
  int32_t entry;       /* the step directory entry, from 0; -1 for OUTCOME */
  int32_t stepId;      /* the (first) step id of the entry or step; -1 when none */
  int32_t line;        /* LEFT_OUT: the line number, from 1 */
  int32_t stepCount;   /* OUTCOME: the step count sent to the board */
  int32_t scripts;     /* OUTCOME: scripts compiled and stored so far */
  int32_t scriptTotal; /* OUTCOME: scripts the load compiles */
  const char* path;    /* never NULL */
  const char* name;    /* never NULL */
} VarloLoadReportItem;

/* Item `index` of the report of the board's last load (see
 * VarloLoadReportItem): copies it to *item when index is below the number
 * of items and item is not NULL. Returns the number of items (at least 1:
 * the outcome, VARLO_LOAD_NONE before any load), or -21 bad index. Loop:
 *   for (int i = 0; i < getLoadReportItem(board, i, &item); ++i) ...
 * The texts stay owned by the library until the next load of the board
 * starts (closing the board keeps the report) or the board table is rebuilt
 * or discarded. It may be called from another thread while the board loads
 * (it does not wait for the load): item 0 then tells its progress. */
VARLO_API int VARLO_CALL getLoadReportItem(int boardIndex, int index, VarloLoadReportItem* item);

/* ---- What was loaded, and running steps by name ----
 * Names returned stay owned by the library: an alias name until the next
 * load or closing; a name of the register-step walk until the next walk
 * call, lookup by file name or RunRegisterFile(). sizeOut receives the
 * picture width, then its height. */

/* Room of the alias list (the last load's step count), 0 before any script was compiled. */
VARLO_API int VARLO_CALL getMaxAliasRunSteps2AllowDownload(int boardIndex);
/* Number of scripts compiled by the last load. */
VARLO_API int VARLO_CALL getAliasRunStepsCntJustDownload(int boardIndex);
/* Walk of the display names of the loaded steps; NULL at the end. */
VARLO_API const char* VARLO_CALL get1stDownloadStepAliasName(int boardIndex);
VARLO_API const char* VARLO_CALL getNextDownloadStepAliasName(int boardIndex);
/* Step id of a display name, or -1. */
VARLO_API int VARLO_CALL getRunStepIdFromDownloadAliasList(int boardIndex, const char* aliasName);
/* Starts the step of a display name: KickoffRunStep()'s result, or -1 when not found. */
VARLO_API int VARLO_CALL RunStepByAliasName(int boardIndex, const char* aliasName, int runOption);
/* Picture size of the step of a display name: 0, or -1 when not found. */
VARLO_API int VARLO_CALL getAliasNamePicFrameSizInfo(int boardIndex, const char* aliasName, int32_t sizeOut[2]);
/* Number of steps by file name (the last load's step count). */
VARLO_API int VARLO_CALL getRegisterStepsCntJustDownload(int boardIndex);
/* Walk of the file names of the steps in step-id order, reserved steps skipped; NULL at the end. */
VARLO_API const char* VARLO_CALL get1stDownloadRegisterStepName(int boardIndex);
VARLO_API const char* VARLO_CALL getNextDownloadRegisterStepName(int boardIndex);
/* Step id of a file name or merged name ("setting+register.txt", "setting+register~01.txt"), or -1. */
VARLO_API int VARLO_CALL getRunStepIdFromDownloadRegisterStepList(int boardIndex, const char* stepName);
/* Starts the step of a file name: KickoffRunStep()'s result, or -1 when not found. */
VARLO_API int VARLO_CALL RunTestStepFile(int boardIndex, const char* stepName, int runOption);
/* Names the setting file for RunRegisterFile() (at most 255 bytes are kept). */
VARLO_API void VARLO_CALL SetVarloSetting(int boardIndex, const char* settingName);
/* Starts the merged step of the current setting file and this register file, or -1. */
VARLO_API int VARLO_CALL RunRegisterFile(int boardIndex, const char* registerFileName, int runOption);
/* Picture sizes by file name, by register file (with the current setting
 * file) and by step id: 0, or -1 when not found. */
VARLO_API int VARLO_CALL getTestStepPicFrameSizInfo(int boardIndex, const char* stepName, int32_t sizeOut[2]);
VARLO_API int VARLO_CALL getRunRegtrPicFrameSizInfo(int boardIndex, const char* registerFileName, int32_t sizeOut[2]);
VARLO_API int VARLO_CALL getStepIdPicFrameSizInfo(int boardIndex, int stepId, int32_t sizeOut[2]);
/* Picture FORMAT of a loaded step by step id: formatOut receives the FORMAT
 * of its [SETTING] section (0 when it gives none), then the bytes per pixel
 * on the picture pipe (1 for FORMATs 1-4 and 9-12, 2 for 5-8 and 13-16, 0
 * for any other). 0, or -1 when there is no such step. A picture of the step
 * is width * height * bytes per pixel bytes. */
VARLO_API int VARLO_CALL getStepIdPicFormatInfo(int boardIndex, int stepId, int32_t formatOut[2]);
/* Scans a host run-script for SetVarloSetting(), RunTestStepFile() and
 * RunRegisterFile() lines and makes the steps they name the board's step
 * entries, for a following LoadRegisterFiles(board, NULL, ...). The number
 * of entries, or -1 when the run-script cannot be opened. */
VARLO_API int VARLO_CALL SearchingRegisterFiles(int boardIndex, const char* runScriptPath,
                                                VarloLogCallback logCallback, int userValue);

/* ---- Pictures ----
 * A picture is grabbed in two calls on one thread: GrabImageRequest() asks
 * the board for it, then getPicture2File() or getPicture2Buffer() reads the
 * board's answer (the frame's byte count) and collects the frame, which the
 * board's capture threads move from the picture pipe to the destination.
 * A retrieval waits as long as the frame flows and gives up after 10.5
 * seconds without progress (at once when the board is gone or its picture
 * reads keep failing); a frame given up never reaches the file or the
 * buffer after the call has returned, and does not disturb the next one.
 * The status byte (when not NULL) receives 0 when a picture was announced
 * and arrived whole, the board's reason code when it announced none,
 * VARLO_PICTURE_SHORT when fewer bytes arrived (or, for a file, could be
 * written) than it announced, VARLO_PICTURE_MISALIGNED when the bytes that
 * arrived may not be this picture's alone (they began inside a picture that
 * an earlier session or a frame given up left on the board's picture pipe:
 * the picture's own bytes went on after the frame's end; the pipe is then
 * drained, so that the next picture starts clean), and (buffer only)
 * VARLO_BUFFER_TOO_SMALL when the buffer was smaller than the frame. A
 * buffer too small also gets one line on standard error. A retrieval
 * without a grab request before it gives -2 at once.
 * The first picture of a session (and the first after a picture could have
 * been left on the pipe) costs about 50 ms more: its end is watched for
 * bytes of another picture. */
enum { VARLO_BUFFER_TOO_SMALL = 10, VARLO_PICTURE_SHORT = 11, VARLO_PICTURE_MISALIGNED = 12 };

/* Asks the board for a picture; the four values go to the board unchanged.
 * 1 request written, 0 not written, -21 bad index. */
VARLO_API int VARLO_CALL GrabImageRequest(int boardIndex, int word1, int word2, int byte1, int byte2);
/* The board's colour-bar comparison: its result byte (0..255), 16 when the
 * answer is not a colour-bar answer, -3 request not sent, -4 no valid or an
 * empty answer, -21 bad index. */
VARLO_API int VARLO_CALL CompareColorBarInVarlo(int boardIndex);
/* Writes the next picture to fileName (created anew, the frame's bytes as
 * sent, without filler). 0 when written whole, or no picture announced (see
 * the status byte; the file then stays empty); -1 the file cannot be created
 * ("Could not open NAME." on standard error, on standard output on Windows);
 * -2 no valid picture answer; -3 the picture did not arrive whole (given up, board gone) or could not be
 * written whole (status VARLO_PICTURE_SHORT; the file holds the bytes that
 * were written), or was not this picture's alone (status
 * VARLO_PICTURE_MISALIGNED); -21 bad index. */
VARLO_API int VARLO_CALL getPicture2File(int boardIndex, const char* fileName, uint8_t* status);
/* Copies the next picture into buffer, at most capacity bytes. The frame
 * bytes counted (more than capacity when the buffer was too small, fewer than
 * the frame when it did not arrive whole: status VARLO_PICTURE_SHORT; status
 * VARLO_PICTURE_MISALIGNED when they were not this picture's alone); 0 when
 * no picture was announced (or none of it arrived: status VARLO_PICTURE_SHORT);
 * -2 no valid picture answer; -21 bad index. */
VARLO_API int VARLO_CALL getPicture2Buffer(int boardIndex, uint8_t* buffer, uint32_t capacity, uint8_t* status);

/* ---- Raw I2C access to the device on the sensor port ----
 * One exchange each: control (low 8 bits) and the 16-bit address go to the
 * board unchanged. The text lists are comma-separated numbers (decimal,
 * optionally negative, or 0x hexadecimal), one byte per value (its low 8
 * bits; 0 for a value that is not a number); the text is changed in place.
 * Results: 0 written (reads: readLength, the bytes copied to dst); -1 request
 * not sent; -2 the answer is not a write (read) answer or is shorter than
 * its count says; -3 the board wrote (read) another count; -4 no valid
 * answer; -21 bad index. dst is never written beyond readLength bytes. */

/* Writes the bytes of text (at most 256 values are used). */
VARLO_API int VARLO_CALL I2cRawDataWrite(int boardIndex, int control, int address, char* text);
/* Writes the first writeLength bytes of writeData (at most 256 go out; the
 * board's count is compared with writeLength as given). */
VARLO_API int VARLO_CALL I2cRawDataWrite2(int boardIndex, int control, int address, const uint8_t* writeData,
                                          int writeLength);
/* Reads readLength bytes after sending the address bytes of text (at most 254). */
VARLO_API int VARLO_CALL I2cRawDataRead(int boardIndex, int control, int address, char* text, int readLength,
                                        uint8_t* dst);
/* Reads readLength bytes after sending the first ((control >> 1) & 3) bytes
 * of addressBytes (zeros when addressBytes is NULL). */
VARLO_API int VARLO_CALL I2cRawDataRead2(int boardIndex, int control, int address, const uint8_t* addressBytes,
                                         int readLength, uint8_t* dst);

/* ---- Step templates and reading a board's steps back ----
 * Both write a step directory file and test-step scripts that
 * LoadRegisterFiles() loads. prefix is put in front of every file name (it
 * may name a folder); a composed name longer than 127 bytes is refused and
 * nothing is written. The directory file lists the step files relative to
 * its own folder. Names given as NULL are written as empty texts. */

/* Writes PREFIXSysCfg.Tmp.VarloCfg and PREFIXStep000.Tmp.txt,
 * PREFIXStep001.Tmp.txt, ...: commented scripts with default settings and
 * sample actions. The list after prefix holds ints ended by -1; the first
 * is the step count (0 or below: the directory file only; no value before
 * the -1, or a count above 65536, the most steps a board holds: nothing is
 * written, the latter with a line on standard error, on standard output on
 * Windows). */
VARLO_API void VARLO_CALL createCaptureTestingTemplate(const char* cardName, const char* sensorName,
                                                       const char* creatorName, const char* prefix, ...);
/* Reads the steps stored in the board back into PREFIXSysCfg.got.VarloCfg
 * and one script PREFIXStepNNN.got.txt per step; a step that holds nothing
 * (every setting 0, no action) becomes a "-reserved test step" line; a
 * control step comes back as a [CONTROL] section. 0 whatever was read (no files when the board
 * reports no steps); -21 bad index. */
VARLO_API int VARLO_CALL getCaptureCardTestProcedures(int boardIndex, const char* prefix, const char* cardName,
                                                      const char* sensorName, const char* creatorName);
/* What the board holds for one stored step, asked with the same queries as
 * the read-back: infoOut receives its kind (0 stream step, 1 control step,
 * -1 reserved: holds nothing), picture width, height and FORMAT. A host that
 * did not load the steps itself (a new process) learns the board's steps
 * this way; their names live only in the process that loaded them.
 * 0; -1 no such step (at or beyond the board's step count); -2 the board did
 * not answer as it should; -3 the board is not open; -21 bad index. */
VARLO_API int VARLO_CALL getStoredStepInfo(int boardIndex, int stepId, int32_t infoOut[4]);

/* ---- Picture FORMATs ----
 * The FORMAT of a step names the layout of its pictures. Names are those of
 * libcamera and V4L2: S, the Bayer order and the bits ("SGRBG10"), "_DPCM8"
 * for 10-bit samples DPCM-coded to 8 bits ("SGRBG10_DPCM8"), RGB565
 * (little-endian), RGB565_BE, UYVY and YUYV. */

/* kind values of a VarloPictureFormat. */
enum {
  VARLO_PICTURE_BAYER = 0,      /* one colour sample per pixel */
  VARLO_PICTURE_BAYER_DPCM = 1, /* Bayer, 10-bit samples DPCM-coded to 8 bits line by line */
  VARLO_PICTURE_RGB565 = 2,
  VARLO_PICTURE_YUV422 = 3      /* a pixel pair shares its U and V */
};

/* One picture FORMAT. The texts are the library's and stay valid while it is loaded. */
typedef struct VarloPictureFormat {
  int32_t format;           /* the FORMAT number */
  int32_t kind;             /* VARLO_PICTURE_* */
  int32_t bitsPerSample;    /* Bayer 8 or 10 (DPCM: 10 once decoded), YUV 8, RGB565 6 (green; red and blue 5) */
  int32_t bytesPerPixel;    /* as a frame on the picture pipe holds it */
  const char* name;         /* "SGRBG10" */
  const char* templateName; /* "FMT_SGRBG10_1X10", as the step templates list it */
  const char* bayerOrder;   /* the top-left 2x2 cell: "BGGR", "GBRG", "GRBG" or "RGGB"; "" for RGB565 and YUV */
} VarloPictureFormat;

/* Describes a FORMAT in *formatOut (when not NULL): 0, or -1 for a FORMAT
 * without a picture layout (formatOut is left alone). Needs no board. */
VARLO_API int VARLO_CALL getPictureFormatInfo(int format, VarloPictureFormat* formatOut);
/* The FORMAT a text names: the decimal number of a FORMAT with a picture
 * layout, its name or its template name (with or without "FMT_"), in any
 * case; "RGB565_LE" is RGB565. -1 for any other text or NULL. Needs no board. */
VARLO_API int VARLO_CALL getPictureFormatByName(const char* text);

/* ---- Pictures as imaging tools keep them ----
 * A picture grabbed (its bytes, FORMAT, width and height, as getPicture2Buffer()
 * and the step give them) made into a DNG file or measured, as varlo grab
 * --dng and --stats do. They need no board. A picture can be read as its
 * FORMAT when the FORMAT has a picture layout, width and height are above 0
 * and it has exactly width * height * bytes per pixel bytes. */

/* Results of makePictureDng() and getPictureStats(). */
enum {
  VARLO_PICTURE_BAD_ARGUMENT = -1,     /* a pointer NULL where one is needed, a size or black level below 0 */
  VARLO_PICTURE_UNREADABLE = -2,       /* it cannot be read as its FORMAT (see above) */
  VARLO_PICTURE_NOT_BAYER = -3,        /* DNG: its FORMAT is not Bayer (RGB565, UYVY, YUYV) */
  VARLO_PICTURE_BAD_BLACK_LEVEL = -4,  /* DNG: the black level is not below the white level (255 or 1023) */
  VARLO_PICTURE_BAD_RECORD = -5,       /* DNG: the record is not one JSON object (in UTF-8) */
  VARLO_PICTURE_NOT_IN_BUILD = -6,     /* DNG: this build has no DNG files (no libtiff: the Windows build) */
  VARLO_PICTURE_NOT_MADE = -7,         /* DNG: libtiff failed, or the file would exceed 2 GiB */
  VARLO_PICTURE_ROOM_TOO_SMALL = -8    /* statistics: fewer channels or bins than the picture needs */
};

/* Makes the DNG 1.4 file of a Bayer picture (FORMATs 1 to 12; 10-bit and
 * DPCM-coded samples as 16-bit samples 0 to 1023) as varlo grab --dng writes
 * it (docs/pictures.md): blackLevel as BlackLevel; sensor (NULL or "" for
 * none) after the camera model; record (NULL or "" for none), the picture's
 * record as one JSON object, as ImageDescription (every character above
 * ASCII escaped), its "sequence" as ImageNumber and the wall clock of its
 * "last_byte" as DateTime. Returns the file's size in bytes; the file is
 * copied to fileOut only when it fits in capacity bytes (call with capacity
 * 0 to learn the size). Else a VARLO_PICTURE_* result: BAD_ARGUMENT (bytes
 * NULL with byteCount above 0, fileOut NULL with capacity above 0, width,
 * height or blackLevel below 0), NOT_IN_BUILD, UNREADABLE, NOT_BAYER,
 * BAD_BLACK_LEVEL, BAD_RECORD, NOT_MADE. */
VARLO_API int VARLO_CALL makePictureDng(const uint8_t* bytes, uint32_t byteCount, int format, int width, int height,
                                        int blackLevel, const char* sensor, const char* record, uint8_t* fileOut,
                                        uint32_t capacity);

/* The most channels and the most histogram bins of a channel a picture has. */
enum { VARLO_STATS_CHANNELS = 4, VARLO_STATS_BINS = 1024 };

/* The statistics of one channel: a CFA channel of a Bayer picture (R, Gr,
 * Gb, B; Gr is the green on the red lines) or a plane (R, G, B of RGB565;
 * Y, U, V of UYVY and YUYV, U and V once per pixel pair). */
typedef struct VarloChannelStats {
  char name[4];        /* "R", "Gr", "Gb", "B", "G", "Y", "U", "V", zero-terminated */
  uint32_t whiteLevel; /* the largest code: 255 or 1023 (Bayer), 31 or 63 (RGB565), 255 (YUV) */
  uint32_t min;
  uint32_t max;
  uint64_t count;      /* samples */
  uint64_t atZero;     /* samples at 0 */
  uint64_t atWhite;    /* samples at whiteLevel */
  double mean;
  double stddev;       /* of the population */
} VarloChannelStats;

/* Measures a picture (any FORMAT with a picture layout): fills channels[i]
 * and the histogram of channel i, one bin per code (whiteLevel + 1 bins,
 * the rest of its VARLO_STATS_BINS zero), at histograms[i * VARLO_STATS_BINS].
 * Returns the number of channels (4 for Bayer, 3 for the others). Else a
 * VARLO_PICTURE_* result, and nothing is written: BAD_ARGUMENT (bytes NULL
 * with byteCount above 0, channels or histograms NULL, width or height
 * below 0), UNREADABLE, ROOM_TOO_SMALL (channelCapacity below the channel
 * count, or histogramCapacity below the channel count * VARLO_STATS_BINS). */
VARLO_API int VARLO_CALL getPictureStats(const uint8_t* bytes, uint32_t byteCount, int format, int width, int height,
                                         VarloChannelStats* channels, int channelCapacity, uint64_t* histograms,
                                         uint32_t histogramCapacity);

#ifdef __cplusplus
}
#endif

#endif /* VARLO_H6W2_DLL_WINXP_H */
