// Exports of hot-plug notification: the notification thread that runs the
// re-scan on the events of the platform's hot-plug sources, and the forms in
// which the host is told: the platform's host sink (a record written to the
// host's file descriptor; on Windows the message posted to its window), and
// for a host thread a queue that it reads (on Windows also the thread
// message posted to it).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "exports/board_session.h"
#include "platform/host_notify.h"
#include "platform/usb/hotplug_source.h"

using namespace varlo;

namespace {

// Messages kept for a host thread that does not read; the oldest go first.
constexpr size_t kHostQueueLimit = 1024;

VarloNotifyMessage recordOf(const HostMessage& m) { return {m.message, m.wParam, m.lParam, 0}; }

// The platform's sink writes the record the public header gives.
static_assert(sizeof(VarloNotifyMessage) == platform::kHostNoticeRecordSize);
static_assert(offsetof(VarloNotifyMessage, wParam) == 4 && offsetof(VarloNotifyMessage, lParam) == 8);

// The messages for a host thread.
class HostQueue {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    open_ = true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    changed_.notify_all();
  }
  void push(const VarloNotifyMessage& record) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    if (messages_.size() == kHostQueueLimit) messages_.pop_front();
    messages_.push_back(record);
    changed_.notify_all();
  }
  // 1 with a message, 0 after the time-out, -1 when the queue is closed and empty.
  int wait(VarloNotifyMessage& out, int timeoutMs) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return !messages_.empty() || !open_; };
    if (timeoutMs < 0) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return 0;
    }
    if (messages_.empty()) return -1;
    out = messages_.front();
    messages_.pop_front();
    return 1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<VarloNotifyMessage> messages_;
  bool open_ = false;
};

// The notification thread with its event queue, the sources that feed it
// and the host's targets.
class Notifier {
 public:
  Notifier() {
    // The table outlives the thread at exit: made first, destroyed last.
    boardTable();
    deviceList();
    tableLock();
  }
  ~Notifier() { stop(); }

  bool start(std::optional<platform::HostNotifySink> hostSink, uint32_t hostThreadId) {
    std::lock_guard control(controlMutex_);
    // A second start while running restarts: one thread, one gate.
    stopLocked();
    hostSink_ = hostSink;
    hostThreadId_ = hostThreadId;
    if (hostThreadId != 0) hostQueue_.open();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
      stopping_ = false;
      accepting_ = true;
    }
    createTableGate();
    thread_ = std::thread([this] { run(); });
    for (auto& source : platform::makeHotplugSources())
      if (source->start([this](const platform::HotplugEvent& e) { enqueue(e); })) sources_.push_back(std::move(source));
    if (sources_.empty()) {
      stopLocked();
      return false;
    }
    return true;
  }

  // True when notification was running.
  bool stop() {
    std::lock_guard control(controlMutex_);
    return stopLocked();
  }

  HostQueue& hostQueue() { return hostQueue_; }

 private:
  bool stopLocked() {
    if (!thread_.joinable()) return false;
    // Exports from now on do not wait.
    closeTableGate();
    for (auto& source : sources_) source->stop();
    sources_.clear();
    {
      std::lock_guard lock(mutex_);
      accepting_ = false;
      stopping_ = true;
      changed_.notify_all();
    }
    thread_.join();
    hostQueue_.close();
    return true;
  }

  void enqueue(const platform::HotplugEvent& event) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    events_.push_back(event);
    changed_.notify_all();
  }

  void run() {
    for (;;) {
      platform::HotplugEvent event;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || !events_.empty(); });
        if (stopping_) return;
        event = std::move(events_.front());
        events_.pop_front();
      }
      if (std::optional<HostMessage> message = rescanOnDeviceChange(event)) post(recordOf(*message));
    }
  }

  void post(const VarloNotifyMessage& record) {
    if (hostSink_) hostSink_->post({record.message, record.wParam, record.lParam});
    if (hostThreadId_ != 0) {
      platform::postThreadNotice(hostThreadId_, {record.message, record.wParam, record.lParam});
      hostQueue_.push(record);
    }
  }

  std::mutex controlMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::HotplugEvent> events_;
  bool stopping_ = false;
  bool accepting_ = false;
  std::thread thread_;
  std::vector<std::unique_ptr<platform::HotplugSource>> sources_;
  // Set before the thread starts, read by it only.
  std::optional<platform::HostNotifySink> hostSink_;
  uint32_t hostThreadId_ = 0;
  HostQueue hostQueue_;
};

// Never destroyed: at exit a host thread may still wait for a message, and
// the watch thread may be re-scanning the board table.
Notifier& notifier() {
  static Notifier& instance = *new Notifier;
  return instance;
}

}  // namespace

extern "C" {

VARLO_API int InitMipiUsbNotifyWin(void* hostWindow, uint32_t hostThreadId) {
  std::optional<platform::HostNotifySink> hostSink;
  if (hostWindow && !(hostSink = platform::HostNotifySink::fromHostHandle(hostWindow))) return 0;
  return notifier().start(hostSink, hostThreadId) ? 1 : 0;
}

VARLO_API int StopMipiUsbNotifyWin(void) {
  notifier().stop();
  return 0;
}

VARLO_API int WaitMipiUsbNotifyMessage(VarloNotifyMessage* message, int timeoutMs) {
  if (!message) return -1;
  return notifier().hostQueue().wait(*message, timeoutMs);
}

}  // extern "C"
