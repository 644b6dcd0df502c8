#pragma once
// Where the capture writer hands a frame's chunks: the caller's buffer or a
// picture file. The writer calls a sink from its own thread while the
// retrieval that made the sink waits for the frame.
#include <cstdint>
#include <span>

namespace varlo {

namespace platform {
class OutputFile;
}

class FrameSink {
 public:
  using Chunk = std::span<const uint8_t>;

  virtual ~FrameSink() = default;

  // Takes the frame's next chunks, in order; gives how many of their bytes
  // count as delivered.
  virtual uint64_t take(std::span<const Chunk> chunks) = 0;
  // A sink whose destination failed takes nothing more of this frame, and
  // the frame does not count as whole.
  virtual bool failed() const { return false; }
};

// The caller's buffer: the bytes that fit are copied, and every byte of the
// frame counts, so that the retrieval can tell the buffer was too small. The
// chunk that overflows the buffer shows the buffer notice.
class BufferSink final : public FrameSink {
 public:
  explicit BufferSink(std::span<uint8_t> buffer) : buffer_(buffer) {}
  uint64_t take(std::span<const Chunk> chunks) override;

 private:
  std::span<uint8_t> buffer_;
  uint64_t position_ = 0;  // the frame's bytes taken so far
};

// A picture file: chunks that lie next to each other in memory go out in one
// write. A write that fails (a full device, the file size limit, an I/O
// error) ends the writing of this frame; the bytes written count.
class FileSink final : public FrameSink {
 public:
  explicit FileSink(platform::OutputFile& file) : file_(file) {}
  uint64_t take(std::span<const Chunk> chunks) override;
  bool failed() const override { return failed_; }

 private:
  platform::OutputFile& file_;
  bool failed_ = false;
};

}  // namespace varlo
