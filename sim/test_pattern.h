#pragma once
// The picture the virtual board sends: eight vertical colour bars in the
// step's FORMAT, with a trailer that carries a frame counter and a CRC-32.
// Layouts per FORMAT and the trailer are described in docs/virtual-board.md.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/picture_formats.h"

namespace varlo::sim {

// Bytes per pixel of a FORMAT; 0 for a FORMAT without a picture layout.
using formats::bytesPerPixel;
// width * height * bytesPerPixel(format); 0 when any of them is 0.
uint64_t frameByteCount(uint32_t width, uint32_t height, uint32_t format);

// The test pattern: frame `frameCounter` in that size and format. Empty for
// a zero size or an unknown format.
std::vector<uint8_t> makeTestPattern(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter);
// The same into a caller's buffer, which is resized to the frame size (and
// keeps its capacity, so a reused buffer is not allocated again). False for
// a zero size or an unknown format.
bool writeTestPattern(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter,
                      std::vector<uint8_t>& out);
// Frames of the test pattern made one after another, as a streaming board
// sends them. A frame is shared, read-only, with whoever sends it; once no
// one holds it, its buffer comes back for a later frame, which then only
// writes its trailer (counter and CRC, from the CRC of the bytes before the
// counter, worked out once per shape).
class PatternFrames {
 public:
  using Frame = std::shared_ptr<const std::vector<uint8_t>>;
  // Frame `frameCounter` of that shape, padded with zeros to a multiple of
  // `block` bytes (1: no padding). Null for a zero size or an unknown format.
  Frame next(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter, size_t block);

 private:
  struct Buffer {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    uint64_t shape = 0;  // the shape whose bars it holds
  };
  // Buffers kept for reuse; frames beyond them (many sent, none read yet)
  // get buffers of their own.
  static constexpr size_t kKeptBuffers = 2;
  std::vector<Buffer> buffers_;
  uint64_t shape_ = 0;
  uint32_t width_ = 0, height_ = 0, format_ = 0;
  size_t block_ = 0;
  size_t frameBytes_ = 0;
  std::optional<size_t> trailer_;
  uint32_t crcBeforeCounter_ = 0;
};

// The frame counter when `frame` is exactly the test pattern of that size and
// format (bars, trailer magic and CRC); none otherwise.
std::optional<uint32_t> verifyTestPattern(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                          uint32_t format);

// The trailer: magic, counter (big-endian) and CRC-32 (big-endian) of every
// other frame byte, at the start of the last line (or the last 12 bytes of
// the frame when the last line is shorter). A frame under 12 bytes has none.
constexpr size_t kTrailerSize = 12;
constexpr uint8_t kTrailerMagic[4] = {'V', 'T', 'P', '1'};
// Offset of the trailer in a frame, or none when the frame is too small.
std::optional<size_t> trailerOffset(uint32_t width, uint32_t height, uint32_t format);

// CRC-32 as in Ethernet and zlib (reflected 0xEDB88320, init and final
// xor 0xFFFFFFFF); `crc` is the value of the bytes before, for chaining.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// DPCM 10->8 coding of one line of 10-bit samples, as a sensor codes it;
// each line is coded on its own, predicting from the decoded sample two to
// the left. formats::decodeDpcmLine is its inverse.
void encodeDpcmLine(const uint16_t* samples, size_t count, uint8_t* codes);
using formats::decodeDpcmLine;

// One colour bar: Y, U, V (BT.601 limited range) and the R, G, B derived
// from them.
struct BarColour {
  uint8_t y, u, v;
  uint8_t r, g, b;
};
// White, yellow, cyan, green, magenta, red, blue, black, left to right.
const BarColour& barColour(unsigned bar);
// The bar a pixel column lies in: x * 8 / width.
inline unsigned barOf(uint32_t x, uint32_t width) { return static_cast<unsigned>(uint64_t(x) * 8 / width); }

}  // namespace varlo::sim
