#pragma once
// A waitable event with manual or automatic reset, as the board's worker
// threads and the table gate use them.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varlo::platform {

class Event {
 public:
  enum class Reset { Manual, Auto };

  explicit Event(Reset reset, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // Waits until the event is set; an auto-reset event is cleared again by
  // the one waiter it releases.
  void wait();
  // Returns false when the time ran out first.
  bool waitFor(std::chrono::milliseconds timeout);
  bool isSet() const;

 private:
  bool takeLocked();

  const Reset resetMode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

}  // namespace varlo::platform
