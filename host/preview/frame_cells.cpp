// Decoding of raw frames downscaled by whole cells, for live display: only
// the samples that make a shown pixel are read.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/preview/frame_preview.h"

namespace varlo::preview {
namespace {

using std::uint8_t;
using std::uint16_t;
using formats::BayerOrder;
using formats::PictureFormat;
using formats::PixelLayout;

// Rounds halves up, so avg2(3, 4) is (3 + 4 + 1) >> 1 = 4.
inline uint8_t avg2(unsigned a, unsigned b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Lines y and y + 1 of a Bayer frame, read as 8-bit samples.
struct Bayer8Lines {
  // Samples of one line follow each other a byte apiece, so line y starts y * width bytes in.
  const uint8_t* frame;
  std::size_t width;
  const uint8_t* line[2] = {nullptr, nullptr};
  // The caller must keep y + 1 below the height; bayerCells does, since a Bayer cell here is at
  // least 2.
  void select(std::size_t y) {
    line[0] = frame + y * width;
    line[1] = line[0] + width;
  }
  uint8_t at(unsigned dy, std::size_t x) const { return line[dy][x]; }
};

// The same two lines when each sample takes two bytes.
struct Bayer10Lines {
  const uint8_t* frame;
  std::size_t width;
  const uint8_t* line[2] = {nullptr, nullptr};
  void select(std::size_t y) {
    line[0] = frame + y * width * 2;
    line[1] = line[0] + width * 2;
  }
  // Keeps bits 2 to 7 of the first byte and bits 0 and 1 of the second as the top 8 bits: bytes
  // 0xFC and 0x03 give 0x3F | 0xC0 = 0xFF.
  uint8_t at(unsigned dy, std::size_t x) const {
    const uint8_t* p = line[dy] + 2 * x;
    return static_cast<uint8_t>((p[0] >> 2) | ((p[1] & 0x03) << 6));
  }
};

// DPCM lines only decode whole, from their first pixel on.
struct DpcmLines {
  // Line y is taken to start y * width bytes into the frame.
  std::span<const uint8_t> frame;
  std::size_t width;
  std::vector<uint8_t> line[2];  // the top 8 bits of each sample
  DpcmLines(std::span<const uint8_t> f, std::size_t w) : frame(f), width(w) {
    line[0].resize(w);
    line[1].resize(w);
  }
  // Both lines are decoded in full at each call, whatever the cell, because a later sample needs
  // the ones before it.
  void select(std::size_t y) {
    formats::decodeDpcmLineTop8(frame.data() + y * width, width, line[0].data());
    formats::decodeDpcmLineTop8(frame.data() + (y + 1) * width, width, line[1].data());
  }
  uint8_t at(unsigned dy, std::size_t x) const { return line[dy][x]; }
};

// Lines is any of the three kinds above: select(y) then at(dy, x) for dy 0 or 1.
template <class Lines>
void bayerCells(Lines& lines, BayerOrder order, std::size_t cell, std::size_t ow, std::size_t oh, uint8_t* out) {
  // Where red sits in the 2x2 colour cell; blue is diagonal to it.
  const unsigned rx = (order == BayerOrder::Grbg || order == BayerOrder::Bggr) ? 1 : 0;
  // With Bggr, rx = ry = 1: red at (1, 1), blue at (0, 0), and the greens at (1, 0) and (0, 1) are
  // averaged.
  const unsigned ry = (order == BayerOrder::Gbrg || order == BayerOrder::Bggr) ? 1 : 0;
  for (std::size_t oy = 0; oy < oh; ++oy) {
    // Only line y = oy * cell and the one below it are read; the lines between are skipped.
    lines.select(oy * cell);
    for (std::size_t ox = 0; ox < ow; ++ox, out += 3) {
      const std::size_t x = ox * cell;
      out[0] = lines.at(ry, x + rx);
      out[1] = avg2(lines.at(ry, x + 1 - rx), lines.at(1 - ry, x + rx));
      out[2] = lines.at(1 - ry, x + 1 - rx);
    }
  }
}

// One RGB565 pixel, the top-left one, is read per cell.
template <bool BigEndian>
void rgb565Cells(const uint8_t* frame, std::size_t width, std::size_t cell, std::size_t ow, std::size_t oh,
                 uint8_t* out) {
  for (std::size_t oy = 0; oy < oh; ++oy) {
    const uint8_t* line = frame + oy * cell * width * 2;
    for (std::size_t ox = 0; ox < ow; ++ox, out += 3) {
      const uint8_t* p = line + ox * cell * 2;
      // BigEndian puts the high byte first in memory.
      const unsigned v = BigEndian ? (unsigned(p[0]) << 8) | p[1] : (unsigned(p[1]) << 8) | p[0];
      const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
      // Each field is widened by repeating its top bits below it: red 31 gives 248 | 7 = 255, and
      // red 0 stays 0.
      out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
      out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
      out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
    }
  }
}

// Keeps the channel sums of yuvToRgb inside 0 to 255.
inline uint8_t clampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// BT.601 limited range, as decodeFrame() converts.
inline void yuvToRgb(int y, int u, int v, uint8_t* out) {
  // Coefficients are scaled by 256, and the + 128 rounds the shift: Y 235 with U = V = 128 gives
  // (65262 + 128) >> 8 = 255.
  const int c = 298 * (y - 16);
  out[0] = clampByte((c + 409 * (v - 128) + 128) >> 8);
  out[1] = clampByte((c - 100 * (u - 128) - 208 * (v - 128) + 128) >> 8);
  out[2] = clampByte((c + 516 * (u - 128) + 128) >> 8);
}

// Y0, U, Y1 and V are the offsets of those bytes in a 4-byte pixel pair.
template <std::size_t Y0, std::size_t U, std::size_t Y1, std::size_t V>
void yuvCells(const uint8_t* frame, std::size_t width, std::size_t cell, std::size_t ow, std::size_t oh,
              uint8_t* out) {
  for (std::size_t oy = 0; oy < oh; ++oy) {
    const uint8_t* line = frame + oy * cell * width * 2;
    for (std::size_t ox = 0; ox < ow; ++ox, out += 3) {
      // pair is x rounded down to even: x = 5 reads the pair at pixel 4, 8 bytes in, and takes its
      // Y1.
      const std::size_t x = ox * cell, pair = x & ~std::size_t{1};
      const uint8_t* p = line + pair * 2;
      int u = 128, v = 128;
      // A whole pair needs both of its pixels inside the width; a 1-pixel line has no chroma and
      // keeps 128, which is grey.
      if (pair + 1 < width) {
        u = p[U], v = p[V];
      } else if (pair >= 2) {  // the half pair of an odd width takes the chroma before it
        u = p[U - 4], v = p[V - 4];
      }
      yuvToRgb((x & 1) ? p[Y1] : p[Y0], u, v, out);
    }
  }
}

}  // namespace

// Bayer cell 3 becomes 2 and 5 becomes 4, while even cells, non-Bayer formats and unknown formats
// keep the cell as asked.
std::uint32_t effectiveCell(std::uint32_t format, std::uint32_t cell) {
  if (cell == 0) return 1;
  const PictureFormat* info = formats::findPictureFormat(format);
  if (info && info->order != BayerOrder::None && cell > 1 && (cell & 1)) return cell - 1;
  return cell;
}

std::string decodeFrameCells(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                             std::uint32_t format, std::uint32_t cell, RgbImage& image) {
  cell = effectiveCell(format, cell);
  const PictureFormat* info = formats::findPictureFormat(format);
  // An unknown format is left to decodeFrame to report, and a picture smaller than one cell is
  // decoded whole rather than to zero pixels.
  if (cell == 1 || !info || width < cell || height < cell) {
    DecodeResult full = decodeFrame(frame, width, height, format);
    if (!full.ok()) return full.error;
    image = std::move(full.image);
    return {};
  }
  std::size_t needed = 0;
  // The byte count that the format needs, refused when the multiplication by bytes per pixel
  // overflows.
  if (__builtin_mul_overflow(std::size_t{width} * height, info->bytesPerPixel, &needed))
    return "picture size " + std::to_string(width) + "x" + std::to_string(height) + " is too large";
  // Only an exact length guarantees that every sample read in the cell loops lies inside the
  // frame.
  if (frame.size() != needed)
    return "frame has " + std::to_string(frame.size()) + " bytes, " + std::to_string(width) + "x" +
           std::to_string(height) + " in " + formats::describePictureFormat(format) + " needs " +
           std::to_string(needed);

  // Lines and columns that fill no whole cell are dropped: 1922x1080 with cell 4 gives 480x270.
  const std::size_t ow = width / cell, oh = height / cell;
  image.width = static_cast<std::uint32_t>(ow);
  image.height = static_cast<std::uint32_t>(oh);
  // Resizing a reused image keeps its buffer, so frames of one size allocate only once.
  image.pixels.resize(ow * oh * 3);
  uint8_t* out = image.pixels.data();
  switch (info->layout) {
    case PixelLayout::Bayer8: {
      Bayer8Lines lines{frame.data(), width};
      bayerCells(lines, info->order, cell, ow, oh, out);
      break;
    }
    case PixelLayout::Bayer10: {
      Bayer10Lines lines{frame.data(), width};
      bayerCells(lines, info->order, cell, ow, oh, out);
      break;
    }
    case PixelLayout::BayerDpcm8: {
      DpcmLines lines(frame, width);
      bayerCells(lines, info->order, cell, ow, oh, out);
      break;
    }
    case PixelLayout::Rgb565Be: rgb565Cells<true>(frame.data(), width, cell, ow, oh, out); break;
    case PixelLayout::Rgb565Le: rgb565Cells<false>(frame.data(), width, cell, ow, oh, out); break;
    case PixelLayout::Uyvy: yuvCells<1, 0, 3, 2>(frame.data(), width, cell, ow, oh, out); break;
    case PixelLayout::Yuyv: yuvCells<0, 1, 2, 3>(frame.data(), width, cell, ow, oh, out); break;
  }
  return {};
}

}  // namespace varlo::preview
