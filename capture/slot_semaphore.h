#pragma once
// The counting semaphores of the chunk ring. A release can leave a sleeping
// taker asleep until a batch has gathered, so that a fast stream wakes the
// writer once per batch of chunks rather than once per chunk; a release
// without a taker asleep costs no system call.
#include <atomic>
#include <cstdint>

namespace varlo {

class SlotSemaphore {
 public:
  explicit SlotSemaphore(int32_t initial) : count_(initial) {}
  SlotSemaphore(const SlotSemaphore&) = delete;
  SlotSemaphore& operator=(const SlotSemaphore&) = delete;

  void acquire() {
    while (!try_acquire()) count_.wait(0, std::memory_order_acquire);
  }

  bool try_acquire() {
    int32_t c = count_.load(std::memory_order_acquire);
    while (c > 0)
      if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    return false;
  }

  // Adds one and wakes a taker.
  void release() {
    count_.fetch_add(1, std::memory_order_release);
    count_.notify_all();
  }

  // Adds one; wakes a taker only once `wakeAt` or more are available.
  void releaseBatched(int32_t wakeAt) {
    if (count_.fetch_add(1, std::memory_order_release) + 1 >= wakeAt) count_.notify_all();
  }

  // Wakes a taker for what is available now.
  void wake() { count_.notify_all(); }

  int32_t available() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> count_;
};

}  // namespace varlo
