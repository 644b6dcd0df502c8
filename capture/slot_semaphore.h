#pragma once
// The counting semaphores of the chunk ring. A release can leave a sleeping
// taker asleep until a batch has gathered, so that a fast stream wakes the
// writer once per batch of chunks rather than once per chunk; a release
// without a taker asleep costs no system call.
#include <cstdint>

#include "capture/waitable_word.h"

namespace varlo {

class SlotSemaphore {
 public:
  explicit SlotSemaphore(int32_t initial) : count_(initial) {}
  SlotSemaphore(const SlotSemaphore&) = delete;
  SlotSemaphore& operator=(const SlotSemaphore&) = delete;

  void acquire() {
    while (!try_acquire()) count_.wait(0);
  }

  bool try_acquire() {
    int32_t c = count_.load();
    while (c > 0)
      if (count_.compareExchangeWeak(c, c - 1)) return true;
    return false;
  }

  // Adds one and wakes a taker.
  void release() {
    count_.fetchAdd(1);
    count_.notifyAll();
  }

  // Adds one; wakes a taker only once `wakeAt` or more are available.
  void releaseBatched(int32_t wakeAt) {
    if (count_.fetchAdd(1) + 1 >= wakeAt) count_.notifyAll();
  }

  // Wakes a taker for what is available now.
  void wake() { count_.notifyAll(); }

  int32_t available() const { return count_.load(); }

 private:
  WaitableWord<int32_t> count_;
};

}  // namespace varlo
