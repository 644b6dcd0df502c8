/*
 * VarloH6W2DllWinXP: device-access library of the Varlo H6W2 MIPI capture
 * and test board. Flat C interface for host programs (C, C++, Python ctypes).
 *
 * Every board export takes a board index: the board's position in the table
 * that lookingViewableVarlos() builds. Texts that the library hands out are
 * UTF-16 (char16_t) and stay owned by the library.
 *
 * Boards are real boards on USB (vendor 0x0525, product 0x0021, through
 * libusb-1.0) and virtual boards (varlo-boardsim) on the virtual board link.
 */
#ifndef VARLO_H6W2_DLL_WINXP_H
#define VARLO_H6W2_DLL_WINXP_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstdint>
#else
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define VARLO_API __attribute__((visibility("default")))
#else
#define VARLO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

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

/* ---- Board table and connection ---- */

/* Finds the attached boards, probes each and gives each USB location its
 * remembered port number ($XDG_CONFIG_HOME/VarloPortSetting.ini, section
 * "USB-Location"). Returns the number of boards found. Close every open
 * board before calling it again. */
VARLO_API int lookingViewableVarlos(void);
/* Discards the board table (close every open board first). */
VARLO_API void freeVarlosInfoListQueue(void);
/* Number of boards in the table. */
VARLO_API int VarloCardNumber(void);
/* The board's record head, or NULL for a bad index; *locationOut (when not
 * NULL) receives the board's USB location text. */
VARLO_API const VarloBoardInfo* getVarloBoardInfo(int boardIndex, const char16_t** locationOut);
/* The board's USB location text, or NULL for a bad index; *portNumberOut
 * (when not NULL) receives its port number. */
VARLO_API const char16_t* getActivePortNname(int boardIndex, int* portNumberOut);

/* Opens a board. Returns the board index when it is open and ready;
 * -8 bad index, -9 the board is unavailable (a previous opening failed;
 * find the boards again), -1 the board cannot be opened, -3 its pipes are
 * not as expected, -22 open but not ready (getVarloStatus() tells when it
 * becomes ready). *indexOut (when not NULL) receives the index once the
 * board's worker objects exist. Opening an open board creates nothing new:
 * it returns the index when the board is ready, else -22. */
VARLO_API int bInitUsbDevice(int boardIndex, int* indexOut);
/* Closes a board and releases everything its opening made. */
VARLO_API void CloseUsbDevice(int boardIndex);

#ifdef __cplusplus
}
#endif

#endif /* VARLO_H6W2_DLL_WINXP_H */
