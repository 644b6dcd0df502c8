#pragma once
// A few frame buffers between the capture thread and the display. Capture
// always has a free buffer to fill: one frame is being written, at most one
// waits as the newest, and at most one is held by the display. A newest
// frame that the display has not taken when the next one is published is
// dropped, so capture never waits for drawing. Each buffer has the record
// of the picture in it, filled by capture in place (no allocation once its
// texts are set).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "pictures/picture_record.h"

namespace varlo::viewer {

class FramePool {
 public:
  // `capacity`: the bytes of one buffer.
  explicit FramePool(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }

  // Capture thread: the buffer to fill next. It stays the same until it is
  // published, so a failed grab simply fills it again.
  std::span<std::uint8_t> writeBuffer();
  // Capture thread: the first `bytes` of the write buffer become the newest
  // frame. True when no frame was waiting, that is when the display must be
  // told; false when the waiting one was dropped in its favour.
  bool publish(std::size_t bytes);
  // Capture thread: the record of the write buffer's picture; it goes with
  // the buffer when published.
  pictures::PictureRecord& writeRecord();
  // Before capture starts: every buffer's record becomes `base` (the texts
  // that stay the same from picture to picture).
  void setRecords(const pictures::PictureRecord& base);

  struct Frame {
    std::span<const std::uint8_t> bytes;
    std::uint64_t number = 0;  // 1 for the first frame published
    const pictures::PictureRecord* record = nullptr;  // as the frame's bytes, untouched until the next take
  };
  // Display: takes the newest frame, which stays untouched until the next
  // take; none when nothing was published since the last take.
  std::optional<Frame> takeNewest();
  // Display: the frame taken last (none before the first take).
  std::optional<Frame> held() const;

  std::uint64_t published() const;
  std::uint64_t dropped() const;

 private:
  static constexpr int kSlots = 3;
  int freeSlot() const;
  Frame frameOf(int slot) const;

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> buffers_[kSlots];
  std::size_t sizes_[kSlots] = {};
  std::uint64_t numbers_[kSlots] = {};
  pictures::PictureRecord records_[kSlots];
  int writing_ = -1, waiting_ = -1, held_ = -1;
  std::uint64_t published_ = 0, dropped_ = 0;
};

}  // namespace varlo::viewer
