/*
 * Builds colour-bar test frames in Bayer, RGB565 and packed YUV layouts and stamps a trailer with
 * a magic, the frame counter and a CRC; it also checks received frames against the same bars. Only
 * the first two lines are computed; every later line copies the one of its parity. The CRC uses
 * slicing-by-8 tables built at compile time and chains across spans so that its own field is
 * skipped. PatternFrames tags pooled buffers with a shape number, so later frames of one shape
 * rewrite only the counter and CRC. The CRC of the bytes before the counter is stored and reused.
 * encodeDpcmLine packs 10-bit lines into 8-bit codes and is also used by the field writer.
 */
#include "sim/test_pattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace varlo::sim {
namespace {

using formats::PixelLayout;

struct FormatInfo {
  PixelLayout layout;
  // Points into the four-letter order name; two letters are read per line parity.
  const char* cfa;  // Bayer colours: even line two pixels, odd line two pixels; null for others
};

// Only called for FORMATs with a layout (frameByteCount() above 0).
FormatInfo formatInfo(uint32_t format) {
  const formats::PictureFormat& entry = *formats::findPictureFormat(format);
  const std::string_view order = formats::bayerOrderName(entry.order);
  // An empty order name gives null, which only non-Bayer layouts may have, since the Bayer cases
  // of makeLine read cfa.
  return {entry.layout, order.empty() ? nullptr : order.data()};
}

constexpr uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 limited range YUV to RGB, as every host program converts it.
constexpr BarColour fromYuv(uint8_t y, uint8_t u, uint8_t v) {
  // Coefficients are scaled by 256, and +128 rounds before the shift. White: c = 219 gives (298 x
  // 219 + 128) >> 8 = 255 in each channel; black: c = 0 gives 0.
  const int c = y - 16, d = u - 128, e = v - 128;
  return {y, u, v, clamp8((298 * c + 409 * e + 128) >> 8), clamp8((298 * c - 100 * d - 208 * e + 128) >> 8),
          clamp8((298 * c + 516 * d + 128) >> 8)};
}

// Each bar keeps Y, U and V for the YUV layouts, and R, G and B for the Bayer and RGB565 layouts.
constexpr std::array<BarColour, 8> kBars = {
    fromYuv(235, 128, 128),  // white
    fromYuv(210, 16, 146),   // yellow
    fromYuv(169, 166, 16),   // cyan
    fromYuv(144, 54, 34),    // green
    fromYuv(107, 202, 222),  // magenta
    fromYuv(82, 90, 240),    // red
    fromYuv(41, 240, 110),   // blue
    fromYuv(16, 128, 128),   // black
};

uint8_t component(const BarColour& c, char which) { return which == 'R' ? c.r : which == 'G' ? c.g : c.b; }
// Widens 8 bits to 10 by repeating the top bits: 255 gives 1023, 0 gives 0, and 128 gives 514.
uint16_t to10(uint8_t v) { return static_cast<uint16_t>(v << 2 | v >> 6); }

// One line of the pattern; Bayer lines differ by parity, all others are alike.
void makeLine(uint32_t width, const FormatInfo& info, unsigned parity, uint8_t* out) {
  // Odd lines skip the first two letters, e.g. with an order named "RGGB" even lines alternate R,G
  // and odd lines G,B.
  const char* cfa = info.cfa ? info.cfa + 2 * parity : nullptr;
  switch (info.layout) {
    case PixelLayout::Bayer8:
      for (uint32_t x = 0; x < width; ++x) out[x] = component(kBars[barOf(x, width)], cfa[x & 1]);
      return;
    case PixelLayout::Bayer10:
      for (uint32_t x = 0; x < width; ++x) {
        const uint16_t v = to10(component(kBars[barOf(x, width)], cfa[x & 1]));
        out[2 * x] = uint8_t(v), out[2 * x + 1] = uint8_t(v >> 8);
      }
      return;
    case PixelLayout::BayerDpcm8: {
      std::vector<uint16_t> samples(width);
      for (uint32_t x = 0; x < width; ++x) samples[x] = to10(component(kBars[barOf(x, width)], cfa[x & 1]));
      encodeDpcmLine(samples.data(), width, out);
      return;
    }
    case PixelLayout::Rgb565Be:
    case PixelLayout::Rgb565Le:
      for (uint32_t x = 0; x < width; ++x) {
        const BarColour& c = kBars[barOf(x, width)];
        const unsigned g6 = c.g >> 2;
        // high holds R's top 5 bits and G's top 3 bits; low holds G's next 3 bits and B's top 5
        // bits.
        const uint8_t high = uint8_t((c.r >> 3) << 3 | g6 >> 3), low = uint8_t((g6 & 7) << 5 | c.b >> 3);
        const bool be = info.layout == PixelLayout::Rgb565Be;
        out[2 * x] = be ? high : low, out[2 * x + 1] = be ? low : high;
      }
      return;
    case PixelLayout::Uyvy:
    case PixelLayout::Yuyv:
      // A pixel pair carries the chroma of its left pixel.
      for (uint32_t x = 0; x < width; ++x) {
        // x & ~1 is the even pixel of the pair, whose U goes with the even pixel and whose V goes
        // with the odd one; each pixel keeps its own luma.
        const BarColour& left = kBars[barOf(x & ~1u, width)];
        const uint8_t chroma = (x & 1) ? left.v : left.u, luma = kBars[barOf(x, width)].y;
        const bool uyvy = info.layout == PixelLayout::Uyvy;
        out[2 * x] = uyvy ? chroma : luma, out[2 * x + 1] = uyvy ? luma : chroma;
      }
      return;
  }
}

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// t[0] is the byte-at-a-time table. t[s][i] is byte i's contribution followed by s zero bytes,
// which lets crc32 consume eight bytes per step.
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kCrc = makeCrcTables();

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// CRC of the frame without the trailer's CRC field.
uint32_t frameCrc(std::span<const uint8_t> frame, size_t trailer) {
  // Covers everything up to the CRC field at trailer + 8 (bars, magic and counter), then resumes
  // after the trailer, chaining through crc32's second argument.
  uint32_t crc = crc32(frame.subspan(0, trailer + 8));
  return crc32(frame.subspan(trailer + kTrailerSize), crc);
}

}  // namespace

const BarColour& barColour(unsigned bar) { return kBars.at(bar); }

uint64_t frameByteCount(uint32_t width, uint32_t height, uint32_t format) {
  return uint64_t(width) * height * bytesPerPixel(format);
}

// The trailer starts at the last line, or earlier when the frame ends before a whole trailer fits
// after that line's start; frames smaller than the trailer get none. Example: width 8, height 4, 2
// bytes per pixel gives size 64 and lastLine 48.
std::optional<size_t> trailerOffset(uint32_t width, uint32_t height, uint32_t format) {
  const uint64_t size = frameByteCount(width, height, format);
  if (size < kTrailerSize) return std::nullopt;
  const uint64_t lastLine = uint64_t(height - 1) * width * bytesPerPixel(format);
  return static_cast<size_t>(std::min(lastLine, size - kTrailerSize));
}

// The trailer overwrites bar bytes, and its CRC is written last because it covers the counter.
bool writeTestPattern(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter,
                      std::vector<uint8_t>& out) {
  const uint64_t size = frameByteCount(width, height, format);
  if (size == 0) return false;
  const FormatInfo info = formatInfo(format);
  const size_t line = size_t(width) * bytesPerPixel(format);
  out.resize(static_cast<size_t>(size));
  uint8_t* p = out.data();
  makeLine(width, info, 0, p);
  if (height > 1) makeLine(width, info, 1, p + line);
  for (uint32_t y = 2; y < height; ++y) std::memcpy(p + size_t(y) * line, p + (y & 1) * line, line);
  if (auto trailer = trailerOffset(width, height, format)) {
    std::memcpy(p + *trailer, kTrailerMagic, 4);
    putBe32(p + *trailer + 4, frameCounter);
    putBe32(p + *trailer + 8, frameCrc(out, *trailer));
  }
  return true;
}

// shape_ starts at 0 and is bumped on every change, so after the first call a buffer's initial tag
// of 0 never matches the current shape.
PatternFrames::Frame PatternFrames::next(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter,
                                          size_t block) {
  block = std::max<size_t>(block, 1);
  if (frameByteCount(width, height, format) == 0) return nullptr;
  if (shape_ == 0 || width != width_ || height != height_ || format != format_ || block != block_) {
    ++shape_;
    width_ = width, height_ = height, format_ = format, block_ = block;
    frameBytes_ = static_cast<size_t>(frameByteCount(width, height, format));
    trailer_ = trailerOffset(width, height, format);
  }
  // A buffer no one else holds, preferably one that has this shape's bars.
  Buffer* free = nullptr;
  const Buffer* model = nullptr;
  for (Buffer& b : buffers_) {
    if (b.shape == shape_) model = &b;
    // Prefers a free buffer that already has this shape, so that only the trailer needs rewriting.
    if (b.bytes.use_count() == 1 && (!free || b.shape == shape_)) free = &b;
  }
  Buffer spare;
  if (!free) {
    if (buffers_.size() < kKeptBuffers) {
      // With capacity reserved and the size below it, push_back does not reallocate, so model
      // stays valid.
      buffers_.reserve(kKeptBuffers);  // so that `model` stays where it is
      buffers_.push_back({std::make_shared<std::vector<uint8_t>>(), 0});
      free = &buffers_.back();
    } else {
      // A local spare is not kept; the returned shared_ptr alone keeps its bytes alive.
      spare.bytes = std::make_shared<std::vector<uint8_t>>();
      free = &spare;
    }
  }
  std::vector<uint8_t>& out = *free->bytes;
  if (free->shape != shape_) {
    if (model) {
      // Copies the model's bars, padding and trailer; the counter and CRC are rewritten below.
      out.assign(model->bytes->begin(), model->bytes->end());
    } else {
      writeTestPattern(width, height, format, frameCounter, out);
      out.resize((frameBytes_ + block - 1) / block * block, 0);
      // Covers the bytes through the magic. It is set only on a fresh render, which always
      // precedes any copy for the same shape number, because a model exists only after one.
      if (trailer_) crcBeforeCounter_ = crc32(std::span(out).subspan(0, *trailer_ + 4));
    }
    free->shape = shape_;
  }
  if (trailer_) {
    uint8_t* t = out.data() + *trailer_;
    putBe32(t + 4, frameCounter);
    const uint32_t crc = crc32(std::span<const uint8_t>(t + 4, 4), crcBeforeCounter_);
    // Chains the new counter bytes onto the stored prefix, then adds the bytes after the trailer
    // up to frameBytes_. The padding is excluded, matching frameCrc over the unpadded frame.
    putBe32(t + 8, crc32(std::span(out).subspan(*trailer_ + kTrailerSize, frameBytes_ - *trailer_ - kTrailerSize), crc));
  }
  return free->bytes;
}

// Gives an empty vector when the size is zero.
std::vector<uint8_t> makeTestPattern(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter) {
  std::vector<uint8_t> out;
  writeTestPattern(width, height, format, frameCounter, out);
  return out;
}

// The size must match exactly. Each line is compared in up to two pieces around the trailer. The
// result is the frame counter, or 0 for frames too small to carry a trailer.
std::optional<uint32_t> verifyTestPattern(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                          uint32_t format) {
  const uint64_t size = frameByteCount(width, height, format);
  if (size == 0 || frame.size() != size) return std::nullopt;
  const FormatInfo info = formatInfo(format);
  const size_t line = size_t(width) * bytesPerPixel(format);
  std::vector<uint8_t> lines(2 * line);
  makeLine(width, info, 0, lines.data());
  makeLine(width, info, 1, lines.data() + line);
  const auto trailer = trailerOffset(width, height, format);
  const size_t skipFrom = trailer ? *trailer : frame.size(), skipTo = trailer ? *trailer + kTrailerSize : frame.size();
  // Every byte outside the trailer is a bar byte.
  auto same = [&](size_t from, size_t to, const uint8_t* expected) {
    // from >= to covers an empty piece, such as a line that lies wholly inside the trailer.
    return from >= to || std::memcmp(frame.data() + from, expected, to - from) == 0;
  };
  for (uint32_t y = 0; y < height; ++y) {
    const size_t start = size_t(y) * line, end = start + line;
    const uint8_t* expected = lines.data() + (y & 1) * line;
    if (!same(start, std::min(end, skipFrom), expected)) return std::nullopt;
    // The piece after the trailer is compared at the same offset within the expected line.
    const size_t rest = std::max(start, skipTo);
    if (!same(rest, end, expected + (rest - start))) return std::nullopt;
  }
  if (!trailer) return 0u;
  const uint8_t* t = frame.data() + *trailer;
  if (std::memcmp(t, kTrailerMagic, 4) != 0 || be32(t + 8) != frameCrc(frame, *trailer)) return std::nullopt;
  return be32(t + 4);
}

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // Inverting on entry and on exit lets a previous result be passed back in, so crc32(b, crc32(a))
  // equals the CRC of a followed by b.
  uint32_t c = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    // The running CRC is XORed into the first four bytes, read little-endian. The tables are
    // indexed so that kCrc[7] handles the byte furthest from the end of the group.
    const uint32_t one = le32(p) ^ c, two = le32(p + 4);
    c = kCrc[7][one & 0xFF] ^ kCrc[6][(one >> 8) & 0xFF] ^ kCrc[5][(one >> 16) & 0xFF] ^ kCrc[4][one >> 24] ^
        kCrc[3][two & 0xFF] ^ kCrc[2][(two >> 8) & 0xFF] ^ kCrc[1][(two >> 16) & 0xFF] ^ kCrc[0][two >> 24];
  }
  for (; n; ++p, --n) c = kCrc[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Predicts each sample from the decoded sample two back, i.e. the same CFA colour, and not from
// the original, so the encoder tracks what a decoder rebuilds and errors do not accumulate. The
// first two samples are sent as their top 8 bits. Example: pred 400 and sample 450 give d = 50,
// code 0x49 and decoded 450; sample 350 gives code 0x59 and decoded 350.
void encodeDpcmLine(const uint16_t* samples, size_t count, uint8_t* codes) {
  std::vector<int> decoded(count);
  for (size_t i = 0; i < count; ++i) {
    const int orig = samples[i] & 0x3FF;
    if (i < 2) {
      codes[i] = uint8_t(orig >> 2);
      decoded[i] = orig >> 2 << 2;
      continue;
    }
    const int pred = decoded[i - 2], d = orig - pred, a = d < 0 ? -d : d, sign = d < 0 ? -1 : 1;
    int value;
    // Differences below 32 are exact; from 32 to 63 they use steps of 2, from 64 to 127 steps of
    // 4. Anything larger sends the sample's top 7 bits with the middle of the step as its decoded
    // value.
    if (a < 32) {
      codes[i] = uint8_t((d < 0 ? 0x20 : 0) | a);
      value = pred + sign * a;
    } else if (a < 64) {
      codes[i] = uint8_t(0x40 | (d < 0 ? 0x10 : 0) | (a - 32) >> 1);
      value = pred + sign * (32 + ((a - 32) >> 1 << 1));
    } else if (a < 128) {
      codes[i] = uint8_t(0x60 | (d < 0 ? 0x10 : 0) | (a - 64) >> 2);
      value = pred + sign * (64 + ((a - 64) >> 2 << 2));
    } else {
      codes[i] = uint8_t(0x80 | orig >> 3);
      value = (orig >> 3 << 3) | 4;
    }
    // Clamping keeps the next prediction within 10 bits.
    decoded[i] = std::clamp(value, 0, 1023);
  }
}

}  // namespace varlo::sim
