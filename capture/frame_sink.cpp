/*
 * BufferSink and FileSink, the two frame sinks the capture writer calls with batches of chunks.
 * BufferSink copies what fits into the caller's span and counts every byte, so an overrun stays
 * visible. FileSink merges runs of adjacent chunks into single writes and stops for good at the
 * first failed write.
 */
#include "capture/frame_sink.h"

#include <cstring>
#include <string_view>

#include "platform/notice.h"
#include "platform/output_file.h"

namespace varlo {

uint64_t BufferSink::take(std::span<const Chunk> chunks) {
  uint64_t taken = 0;
  for (const Chunk& chunk : chunks) {
    const uint64_t capacity = buffer_.size();
    // Example: capacity 100, position 90, chunk of 16: only the branch below runs, copying 10
    // bytes, and position becomes 106, so every later chunk copies nothing and shows no notice.
    if (position_ + chunk.size() <= capacity) {
      std::memcpy(buffer_.data() + position_, chunk.data(), chunk.size());
    } else if (capacity > position_) {
      std::memcpy(buffer_.data() + position_, chunk.data(), capacity - position_);
      platform::showNotice("H6W2 image buffer error", "image buffer too short, please set PIC_WIDTH/PIC_HEIGHT to correct");
    }
    // Advances by the whole chunk even when it was cut or dropped, so the total taken exceeds the
    // buffer's size.
    position_ += chunk.size();
    taken += chunk.size();
  }
  return taken;
}

uint64_t FileSink::take(std::span<const Chunk> chunks) {
  uint64_t written = 0;
  // Once failed_ is set, this and every later call on the sink write nothing; a failed write adds
  // none of its bytes to the count.
  for (size_t first = 0, end; first < chunks.size() && !failed_; first = end) {
    // Chunks that lie next to each other in memory (adjacent chunk buffers) go out in one write.
    const uint8_t* run = chunks[first].data();
    size_t bytes = chunks[first].size();
    // The run grows while the next chunk starts exactly where the run ends, so two 16384-byte
    // chunks in neighbouring buffers go out as one write of 32768 bytes.
    for (end = first + 1; end < chunks.size() && run + bytes == chunks[end].data(); ++end) bytes += chunks[end].size();
    if (file_.write(std::string_view(reinterpret_cast<const char*>(run), bytes)) != 0) {
      failed_ = true;
    } else {
      written += bytes;
    }
  }
  return written;
}

}  // namespace varlo
