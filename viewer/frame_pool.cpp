/*
 * Triple buffering between capture and display: three slots take the roles writing_, waiting_ and
 * held_, and one mutex guards every change of role. Capture fills the write slot and publish makes
 * it the waiting one; takeNewest makes the waiting slot the held one; the next write slot is any
 * slot in neither of the other roles.
 */
#include "viewer/frame_pool.h"

namespace varlo::viewer {

FramePool::FramePool(std::size_t capacity) : capacity_(capacity) {
  for (auto& buffer : buffers_) buffer.resize(capacity);
}

// At most two slots are waiting or held, so one of the three is always free; for example, waiting
// 0 and held 1 give 2.
int FramePool::freeSlot() const {
  for (int slot = 0; slot < kSlots; ++slot)
    if (slot != waiting_ && slot != held_) return slot;
  return 0;  // not reached: three slots, two of them taken at most
}

FramePool::Frame FramePool::frameOf(int slot) const {
  return {std::span<const std::uint8_t>(buffers_[slot].data(), sizes_[slot]), numbers_[slot], &records_[slot]};
}

std::span<std::uint8_t> FramePool::writeBuffer() {
  std::lock_guard lock(mutex_);
  if (writing_ < 0) writing_ = freeSlot();
  return buffers_[writing_];
}

pictures::PictureRecord& FramePool::writeRecord() {
  std::lock_guard lock(mutex_);
  if (writing_ < 0) writing_ = freeSlot();
  return records_[writing_];
}

void FramePool::setRecords(const pictures::PictureRecord& base) {
  std::lock_guard lock(mutex_);
  for (auto& record : records_) record = base;
}

bool FramePool::publish(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (writing_ < 0) writing_ = freeSlot();
  const bool tell = waiting_ < 0;
  // A frame that still waits gives up its role and its slot becomes free for the next write;
  // dropped_ counts it.
  if (!tell) ++dropped_;
  // A size larger than the buffer is cut to capacity.
  sizes_[writing_] = bytes < capacity_ ? bytes : capacity_;
  numbers_[writing_] = ++published_;
  waiting_ = writing_;
  writing_ = -1;
  return tell;
}

std::optional<FramePool::Frame> FramePool::takeNewest() {
  std::lock_guard lock(mutex_);
  if (waiting_ < 0) return std::nullopt;
  held_ = waiting_;
  waiting_ = -1;
  return frameOf(held_);
}

std::optional<FramePool::Frame> FramePool::held() const {
  std::lock_guard lock(mutex_);
  if (held_ < 0) return std::nullopt;
  return frameOf(held_);
}

std::uint64_t FramePool::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

std::uint64_t FramePool::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace varlo::viewer
