#pragma once
// The thread that talks to the board while it streams. The element's
// streaming thread hands it one grab at a time and waits for it; unlocking
// the element stops the wait at once while the grab in flight finishes on
// this thread (a picture under way is never cut off: the library ends it
// when it is whole, when the board is gone, or after its time-out). When
// the thread ends it closes the board.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "stream_session.h"

namespace varlo::gst {

class FrameGrabber {
 public:
  // What runs on the grab thread: one picture, and what it leaves behind
  // (the work is destroyed on the grab thread before its waiter wakes).
  using Work = std::function<GrabError(StreamSession&)>;
  enum class Outcome { Done, Flushing };

  explicit FrameGrabber(std::unique_ptr<StreamSession> session);
  // Finishes and waits for the thread.
  ~FrameGrabber();
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  // Runs `work` on the grab thread and waits for its outcome (`error`), or
  // gives Flushing as soon as flushing is on.
  Outcome run(Work work, GrabError& error);
  void setFlushing(bool flushing);
  // Asks the thread to close the board and end once the work in flight is
  // done; does not wait.
  void finish();

 private:
  void loop();

  std::unique_ptr<StreamSession> session_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Work job_;
  bool busy_ = false;
  bool flushing_ = false;
  bool quit_ = false;
  uint64_t submitted_ = 0;
  uint64_t completed_ = 0;
  GrabError result_;
  std::thread thread_;
};

}  // namespace varlo::gst
