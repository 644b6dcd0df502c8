#pragma once
// An atomic word with wait and notify, as std::atomic's, but with its sleep
// on a mutex and condition variable: libstdc++ 12 can lose a wake-up of
// std::atomic::wait (and so of std::counting_semaphore) on systems without
// a futex, such as Windows. A notify with no waiter asleep takes no lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varlo {

template <typename T>
class WaitableWord {
 public:
  explicit WaitableWord(T initial = T{}) : value_(initial) {}
  WaitableWord(const WaitableWord&) = delete;
  WaitableWord& operator=(const WaitableWord&) = delete;

  T load() const { return value_.load(); }
  void store(T value) { value_.store(value); }
  T fetchAdd(T delta) { return value_.fetch_add(delta); }
  bool compareExchangeWeak(T& expected, T desired) { return value_.compare_exchange_weak(expected, desired); }

  // Returns once the value is not `old` (it may have changed back since).
  void wait(T old) {
    if (value_.load() != old) return;
    std::unique_lock lock(mutex_);
    // Counted before the value is looked at again: a notifier that changed
    // the value before this look sees the sleeper and takes the lock to wake it.
    sleepers_.fetch_add(1);
    changed_.wait(lock, [&] { return value_.load() != old; });
    sleepers_.fetch_sub(1);
  }

  void notifyAll() {
    if (sleepers_.load() == 0) return;
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  std::atomic<T> value_;
  std::atomic<int> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace varlo
