#pragma once
// Continuous grab on a thread of its own: GrabImageRequest and
// getPicture2Buffer into the frame pool, one frame after another, for as
// long as it runs. It only uses the library's public exports, through the
// client layer.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pictures/picture_record.h"
#include "viewer/board_turns.h"
#include "viewer/frame_pool.h"

namespace varlo::viewer {

// lastFailResult of a grab whose request was not sent.
inline constexpr int kNotSent = -1000;

struct CaptureCounters {
  std::uint64_t grabs = 0;        // grabs tried (the next picture's sequence number)
  std::uint64_t frames = 0;       // grabbed whole
  std::uint64_t bytes = 0;        // of those frames
  std::uint64_t failed = 0;       // grabs that gave no whole frame
  int lastFailStatus = -1;        // status byte of the last failed grab (-1: none)
  int lastFailResult = 0;         // getPicture2Buffer's result then (or kNotSent: request not sent)
  std::string lastFailMessage;    // what the last failed grab was, in words
  std::uint64_t dropped = 0;      // frames replaced before the display took them
};

class CaptureWorker {
 public:
  struct Callbacks {
    // Called on the capture thread when a frame waits and the display was
    // not told yet (at most one call per frame the display takes).
    std::function<void()> frameReady;
    // Called on the capture thread once when the board is gone (requests
    // can no longer be sent to it); the thread then ends by itself.
    std::function<void(std::string reason)> ended;
  };

  // Grabs from `board` frames of `frameBytes` bytes. `boardTurns` is held
  // for each grab (request and retrieval), so that other calls on the same
  // board from other threads never fall between the two. Started paused,
  // it grabs nothing until setPaused(false). Each grab fills a record from
  // `record` (board, step, FORMAT, size): its sequence number (one per grab
  // tried, from 0, so pictures that were not whole leave gaps), bytes,
  // outcome and host times; a frame's record goes with it in the pool.
  CaptureWorker(int board, std::size_t frameBytes, BoardTurns& boardTurns, Callbacks callbacks,
                bool paused = false, const pictures::PictureRecord& record = {});
  // Stops and joins the thread (a grab under way finishes first).
  ~CaptureWorker();
  CaptureWorker(const CaptureWorker&) = delete;
  CaptureWorker& operator=(const CaptureWorker&) = delete;

  // Paused, the thread grabs nothing and the frame held stays.
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  // Whether the thread still grabs (false once it ended because the board went).
  bool running() const { return running_; }

  FramePool& pool() { return pool_; }
  std::size_t frameBytes() const { return frameBytes_; }
  CaptureCounters counters() const;

 private:
  void run(std::stop_token stop);
  // Waits up to `ms` or until stopped or unpaused.
  void rest(std::stop_token& stop, int ms);
  bool boardGone() const;

  const int board_;
  const std::size_t frameBytes_;
  BoardTurns& boardTurns_;
  Callbacks callbacks_;
  FramePool pool_;

  std::atomic<std::uint64_t> grabs_{0}, frames_{0}, bytes_{0}, failed_{0};
  std::atomic<int> lastFailStatus_{-1}, lastFailResult_{0};
  mutable std::mutex failMutex_;
  std::string lastFailMessage_;
  std::atomic<bool> paused_{false}, running_{true};
  std::mutex waitMutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: started once everything above exists
};

}  // namespace varlo::viewer
