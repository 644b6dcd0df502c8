#include "board_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "VarloH6W2DllWinXP.h"

namespace varlo::gst {

namespace {

// The board table is the process's: it is searched anew only while no
// session holds a board open, since a new search drops the open boards. A
// session that is retiring (its element stopped) closes its board soon; a
// new session waits for that, so that the closing never hits a board that
// was opened again.
std::mutex tableMutex;
std::condition_variable sessionClosed;
std::vector<int> openBoards;
int retiringSessions = 0;

// Boards plugged in while sessions are open: the library's hot-plug
// notification appends them to the table, where a new session finds them.
// It runs from the first session's search until the last session closes,
// with a message queue of its own that tells when a board arrived. An
// application that starts notification itself takes it over (the queue
// closes): from then on it is the application's, never started or stopped
// here.
bool notifying = false;
bool notificationTakenOver = false;
// Any id but 0 asks the library for the message queue.
constexpr uint32_t kQueueOnly = 1;
// How long a session that does not find its board while others stream
// waits for a board that is arriving (its probe is under way).
constexpr auto kArrivalWait = std::chrono::seconds(2);

void startNotification() {
  if (notificationTakenOver) return;
  notifying = InitMipiUsbNotifyWin(nullptr, kQueueOnly) == 1;
}

void noticeTakeOver() {
  notifying = false;
  notificationTakenOver = true;
}

// Stops notification when it is still the one started here.
void stopNotification() {
  if (!notifying) return;
  // Messages left unread go; a closed queue means the application's.
  VarloNotifyMessage message{};
  int got = 0;
  do got = WaitMipiUsbNotifyMessage(&message, 0);
  while (got == 1);
  if (got < 0) {
    noticeTakeOver();
    return;
  }
  StopMipiUsbNotifyWin();
  notifying = false;
}

// Waits until a board arrives or `deadline` passes, without the table
// mutex; false when the queue closed (notification was taken over).
bool waitForArrival(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  VarloNotifyMessage message{};
  const int got = WaitMipiUsbNotifyMessage(&message, int(std::max<int64_t>(left.count(), 0)));
  return got >= 0;
}

thread_local void (*loadLog)(const char*) = nullptr;

void VARLO_CALL forwardLoadLog(int, const char* text, int) {
  if (loadLog && text) loadLog(text);
}

std::string utf8Lower(const VarloWideChar* text) {
  std::string out;
  for (; text && *text; ++text) {
    const char16_t c = *text;
    if (c < 0x80) out += char(std::tolower(int(c)));
    else out += '?';  // location texts are ASCII; anything else never matches
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The index of the board to open, or -1 with `error` set.
int findBoard(const SessionRequest& request, std::string& error) {
  const int count = VarloCardNumber();
  if (!request.serial.empty()) {
    for (int i = 0; i < count; ++i) {
      const char* serial = getVarloBoardSerial(i);
      if (serial && request.serial == serial) return i;
    }
    error = "no board with serial \"" + request.serial + "\" (" + std::to_string(count) + " found)";
    return -1;
  }
  if (!request.location.empty()) {
    const std::string wanted = lower(request.location);
    for (int i = 0; i < count; ++i)
      if (utf8Lower(getActivePortNname(i, nullptr)) == wanted) return i;
    error = "no board at USB location \"" + request.location + "\" (" + std::to_string(count) + " found)";
    return -1;
  }
  if (request.board < 0 || request.board >= count) {
    error = "no board " + std::to_string(request.board) + " (" + std::to_string(count) + " found)";
    return -1;
  }
  return request.board;
}

// Why an opening failed, in the words of `varlo open`.
std::string openFailureText(int board, int result) {
  switch (getVarloBoardOpenFailure(board)) {
    case VARLO_OPEN_FAILURE_IN_USE: return "in use by another program";
    case VARLO_OPEN_FAILURE_NO_ACCESS: return "no access right to the device (see the udev rule in the package)";
    case VARLO_OPEN_FAILURE_GONE: return "the board is no longer there";
    case VARLO_OPEN_FAILURE_OTHER: return "the device cannot be opened";
    default: break;
  }
  switch (result) {
    case VARLO_OPEN_BAD_PIPES: return "its pipes are not those of a board";
    case VARLO_OPEN_UNAVAILABLE: return "the board could not be opened when it was found";
    case VARLO_OPEN_NOT_READY: return "open but the board is not ready";
    default: return "the board cannot be opened";
  }
}

int findStep(int board, const std::string& name) {
  const int id = getRunStepIdFromDownloadAliasList(board, name.c_str());
  return id >= 0 ? id : getRunStepIdFromDownloadRegisterStepList(board, name.c_str());
}

}  // namespace

std::unique_ptr<BoardSession> BoardSession::open(const SessionRequest& request, void (*log)(const char*),
                                                 std::string& error) {
  if (request.steps.empty() || request.step.empty()) {
    error = "set \"steps\" (the step directory to load) and \"step\" (the step to run)";
    return nullptr;
  }
  int board = -1;
  {
    std::unique_lock lock(tableMutex);
    const auto deadline = std::chrono::steady_clock::now() + kArrivalWait;
    for (;;) {
      sessionClosed.wait(lock, [] { return retiringSessions == 0; });
      if (openBoards.empty()) {
        // Notification starts after the search: running during it, it could
        // re-probe a board the search found, closing it under its session.
        stopNotification();
        lookingViewableVarlos();
        startNotification();
      }
      error.clear();
      board = findBoard(request, error);
      // With no other board open the search was just made: nothing is arriving.
      if (board >= 0 || openBoards.empty() || !notifying || std::chrono::steady_clock::now() >= deadline) break;
      lock.unlock();
      const bool queueOpen = waitForArrival(deadline);
      lock.lock();
      if (!queueOpen && notifying) noticeTakeOver();
    }
    if (board < 0) {
      if (openBoards.empty()) stopNotification();
      return nullptr;
    }
    if (std::find(openBoards.begin(), openBoards.end(), board) != openBoards.end()) {
      error = "board " + std::to_string(board) + " is streaming in another varlosrc";
      return nullptr;
    }
    const int opened = bInitUsbDevice(board, nullptr);
    if (opened < 0) {
      if (opened == VARLO_OPEN_NOT_READY) CloseUsbDevice(board);
      error = "board " + std::to_string(board) + " cannot be opened: " + openFailureText(board, opened) +
              " (result " + std::to_string(opened) + ")";
      if (openBoards.empty()) stopNotification();
      return nullptr;
    }
    openBoards.push_back(board);
  }
  std::unique_ptr<BoardSession> session(new BoardSession(board));
  loadLog = log;
  const int loaded = LoadRegisterFiles(board, request.steps.c_str(), forwardLoadLog, 0);
  loadLog = nullptr;
  if (loaded != 0) {
    error = "loading \"" + request.steps + "\" into board " + std::to_string(board) + " failed (result " +
            std::to_string(loaded) + ")";
    return nullptr;
  }
  // A steps file that gave nothing leaves the board's earlier entries: say so, not that the step is missing.
  VarloLoadReportItem outcome{};
  getLoadReportItem(board, 0, &outcome);
  if (outcome.state == VARLO_LOAD_DIRECTORY_UNREADABLE) {
    error = "cannot read the steps file \"" + request.steps + "\"";
    return nullptr;
  }
  if (outcome.state == VARLO_LOAD_NO_STEP) {
    error = "the steps file \"" + request.steps + "\" lists no step (a step directory file begins with \"[Varlo test steps Configure]\")";
    return nullptr;
  }
  const int step = findStep(board, request.step);
  if (step < 0) {
    error = "no step \"" + request.step + "\" in \"" + request.steps + "\"";
    return nullptr;
  }
  // A control step (or a reserved one) runs, but the board sends no
  // picture after it: refused here rather than at the first grab.
  int32_t stored[4] = {0, 0, 0, 0};
  const int described = getStoredStepInfo(board, step, stored);
  if (described != 0) {
    error = "board " + std::to_string(board) + " did not describe step \"" + request.step + "\" (result " +
            std::to_string(described) + ")";
    return nullptr;
  }
  if (stored[0] != 0) {
    error = "step \"" + request.step + "\" is a " + (stored[0] == 1 ? "control step" : "reserved step") +
            ", which gives no picture; choose a stream step";
    return nullptr;
  }
  int32_t size[2] = {0, 0};
  int32_t format[2] = {0, 0};
  if (getStepIdPicFrameSizInfo(board, step, size) != 0 || getStepIdPicFormatInfo(board, step, format) != 0 ||
      size[0] <= 0 || size[1] <= 0 || format[1] <= 0) {
    error = "step \"" + request.step + "\" gives no picture (" + std::to_string(size[0]) + "x" +
            std::to_string(size[1]) + ", FORMAT " + std::to_string(format[0]) + ")";
    return nullptr;
  }
  session->shape_ = {uint32_t(size[0]), uint32_t(size[1]), uint32_t(format[0]), uint32_t(format[1])};
  VarloRunStepState state{};
  if (KickoffRunStep(board, step, 0, 0) != 1 || getRunStepstate(board, &state) != 1) {
    error = "step \"" + request.step + "\" could not be started on board " + std::to_string(board);
    return nullptr;
  }
  if (state.head.stateByte != 1 && state.head.stateByte != 2) {
    error = "step \"" + request.step + "\" failed on board " + std::to_string(board) + " (state " +
            std::to_string(state.head.stateByte) + ")";
    return nullptr;
  }
  return session;
}

BoardSession::~BoardSession() {
  std::lock_guard lock(tableMutex);
  CloseUsbDevice(board_);
  openBoards.erase(std::find(openBoards.begin(), openBoards.end(), board_));
  if (openBoards.empty()) stopNotification();
  if (retiring_) --retiringSessions;
  sessionClosed.notify_all();
}

void BoardSession::retire() {
  std::lock_guard lock(tableMutex);
  if (!retiring_) ++retiringSessions;
  retiring_ = true;
}

// The library marks a board pulled out while its hot-plug notification
// runs; without it a board gone looks like a link that failed.
std::string BoardSession::pulledOutNote() const {
  const VarloBoardInfo* info = getVarloBoardInfo(board_, nullptr);
  return info && info->linkState == VARLO_LINK_REMOVED ? ": the board was pulled out" : "; was the board pulled out?";
}

GrabError BoardSession::grab(uint8_t* buffer, size_t capacity) {
  const size_t expected = shape_.frameBytes();
  if (GrabImageRequest(board_, 0, 0, 0, 0) != 1)
    return "the grab request could not be sent to the board" + pulledOutNote();
  uint8_t status = 0;
  const int got = getPicture2Buffer(board_, buffer, uint32_t(capacity), &status);
  if (got == int64_t(expected) && status == 0) return {};
  if (got < 0) return "no valid picture answer from the board (result " + std::to_string(got) + ")";
  if (got == 0 && status != VARLO_PICTURE_SHORT)
    return "the board sends no picture (reason " + std::to_string(status) + ")";
  if (status == VARLO_PICTURE_MISALIGNED)
    return "the bytes that arrived were not this picture's alone (the rest of an earlier picture was still on "
           "the board); the next picture starts clean";
  if (status == VARLO_PICTURE_SHORT) {
    return "the picture arrived short (" + std::to_string(got) + " of " + std::to_string(expected) + " bytes)" +
           pulledOutNote();
  }
  return "the board sent a picture of " + std::to_string(got) + " bytes, not the " + std::to_string(expected) +
         " of the step";
}

}  // namespace varlo::gst
