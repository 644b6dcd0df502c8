#pragma once
// Turns at the open board. The capture thread holds it for each grab (a
// request and its retrieval must not have another exchange between them);
// the window's own calls on the board wait for the grab under way and then
// get the next turn: turns are served in the order they were asked for, so
// a capture loop cannot keep them from the board.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varlo::viewer {

class BoardTurns {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0, serving_ = 0;
};

}  // namespace varlo::viewer
