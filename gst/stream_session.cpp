#include "stream_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "client/load_outcome.h"
#include "client/grab.h"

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

}  // namespace

std::unique_ptr<StreamSession> StreamSession::open(const SessionRequest& request, void (*log)(const char*),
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
      const client::ChosenBoard chosen = client::chooseBoard({request.board, request.serial, request.location});
      board = chosen.index, error = chosen.error;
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
    const client::BoardOpening opening = client::openBoard(board);
    if (!opening.ready()) {
      if (opening.open()) CloseUsbDevice(board);
      error = opening.message();
      if (openBoards.empty()) stopNotification();
      return nullptr;
    }
    openBoards.push_back(board);
  }
  std::unique_ptr<StreamSession> session(new StreamSession(board));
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
  // A file the steps file names that cannot be read leaves its step empty.
  if (const client::LoadOutcome load = client::loadOutcome(board, request.steps, loaded); !load.ok()) {
    error = load.error();
    return nullptr;
  }
  const client::StreamStart started = client::startStreamStep(board, request.step);
  if (!started.ok()) {
    error = started.error;
    return nullptr;
  }
  session->shape_ = started.shape;
  return session;
}

StreamSession::~StreamSession() {
  std::lock_guard lock(tableMutex);
  CloseUsbDevice(board_);
  openBoards.erase(std::find(openBoards.begin(), openBoards.end(), board_));
  if (openBoards.empty()) stopNotification();
  if (retiring_) --retiringSessions;
  sessionClosed.notify_all();
}

void StreamSession::retire() {
  std::lock_guard lock(tableMutex);
  if (!retiring_) ++retiringSessions;
  retiring_ = true;
}

GrabError StreamSession::grab(uint8_t* buffer, size_t capacity) {
  const client::GrabOutcome outcome = client::grabPicture(board_, {buffer, capacity}, shape_);
  return outcome.whole() ? GrabError() : outcome.message();
}

}  // namespace varlo::gst
