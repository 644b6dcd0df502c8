// Decoding of raw picture-pipe frames to packed RGB.
#include <algorithm>
#include <array>
#include <cstdint>

#include "host/preview/frame_preview.h"

namespace varlo::preview {
namespace {

using std::uint8_t;
using std::uint16_t;

using formats::BayerOrder;
using formats::PictureFormat;
using formats::PixelLayout;

inline uint8_t avg2(unsigned a, unsigned b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t avg4(unsigned a, unsigned b, unsigned c, unsigned d) {
  return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// ---- Bayer -----------------------------------------------------------------

// What a Bayer sample is, and which colour its horizontal neighbours have.
enum class Site { Red, Blue, GreenOnRedLine, GreenOnBlueLine };

// One output pixel from the lines above (a), at (c) and below (b) the pixel;
// xl and xr are the (mirrored) columns left and right of x.
template <Site S>
inline void demosaicPixel(const uint8_t* __restrict a, const uint8_t* __restrict c,
                          const uint8_t* __restrict b, std::size_t xl, std::size_t x, std::size_t xr,
                          uint8_t* __restrict out) {
  if constexpr (S == Site::Red || S == Site::Blue) {
    const uint8_t own = c[x];
    const uint8_t green = avg4(c[xl], c[xr], a[x], b[x]);
    const uint8_t other = avg4(a[xl], a[xr], b[xl], b[xr]);
    out[0] = S == Site::Red ? own : other;
    out[1] = green;
    out[2] = S == Site::Red ? other : own;
  } else {
    const uint8_t across = avg2(c[xl], c[xr]);  // same line
    const uint8_t upDown = avg2(a[x], b[x]);    // lines above and below
    out[0] = S == Site::GreenOnRedLine ? across : upDown;
    out[1] = c[x];
    out[2] = S == Site::GreenOnRedLine ? upDown : across;
  }
}

// One output line; Even and Odd are the sites of even and odd columns.
// Edge columns mirror: column -1 reads column 1, column w reads w-2; a
// picture one pixel wide reads its own column.
template <Site Even, Site Odd>
void demosaicLine(const uint8_t* __restrict a, const uint8_t* __restrict c,
                  const uint8_t* __restrict b, std::size_t w, uint8_t* __restrict out) {
  if (w == 1) {
    demosaicPixel<Even>(a, c, b, 0, 0, 0, out);
    return;
  }
  demosaicPixel<Even>(a, c, b, 1, 0, 1, out);
  std::size_t x = 1;
  for (; x + 2 < w; x += 2) {
    demosaicPixel<Odd>(a, c, b, x - 1, x, x + 1, out + 3 * x);
    demosaicPixel<Even>(a, c, b, x, x + 1, x + 2, out + 3 * (x + 1));
  }
  for (; x < w; ++x) {
    const std::size_t xr = x + 1 < w ? x + 1 : x - 1;
    if (x & 1)
      demosaicPixel<Odd>(a, c, b, x - 1, x, xr, out + 3 * x);
    else
      demosaicPixel<Even>(a, c, b, x - 1, x, xr, out + 3 * x);
  }
}

using LineFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, std::size_t, uint8_t*);

// Column and line parity of the red sample in the 2x2 cell.
struct RedPosition {
  unsigned x, y;
};

RedPosition redPosition(BayerOrder order) {
  switch (order) {
    case BayerOrder::Rggb: return {0, 0};
    case BayerOrder::Grbg: return {1, 0};
    case BayerOrder::Gbrg: return {0, 1};
    default: return {1, 1};  // Bggr
  }
}

// Makes 8-bit sample lines of a Bayer frame. 8-bit frames are read in place;
// other kinds are converted into a ring of three lines, enough for the lines
// above and below the one being demosaiced.
class SampleLines {
 public:
  SampleLines(std::span<const uint8_t> frame, std::size_t width, PixelLayout kind,
              std::span<uint8_t> ring)
      : frame_(frame), width_(width), kind_(kind), ring_(ring) {}

  const uint8_t* line(std::size_t y) {
    if (kind_ == PixelLayout::Bayer8) return frame_.data() + y * width_;
    const std::size_t slot = y % 3;
    uint8_t* dst = ring_.data() + slot * width_;
    if (held_[slot] == y + 1) return dst;
    held_[slot] = y + 1;
    if (kind_ == PixelLayout::Bayer10) {
      const uint8_t* src = frame_.data() + y * width_ * 2;
      for (std::size_t x = 0; x < width_; ++x)
        dst[x] = static_cast<uint8_t>((src[2 * x] >> 2) | ((src[2 * x + 1] & 0x03) << 6));
    } else {
      formats::decodeDpcmLineTop8(frame_.data() + y * width_, width_, dst);
    }
    return dst;
  }

 private:
  std::span<const uint8_t> frame_;
  std::size_t width_;
  PixelLayout kind_;
  std::span<uint8_t> ring_;
  std::array<std::size_t, 3> held_{};  // line index + 1 in each ring slot, 0 = none
};

void decodeBayer(std::span<const uint8_t> frame, std::size_t w, std::size_t h, const PictureFormat& info,
                 uint8_t* out, std::span<uint8_t> ring) {
  const RedPosition red = redPosition(info.order);
  const LineFn redLine = red.x == 0 ? demosaicLine<Site::Red, Site::GreenOnRedLine>
                                    : demosaicLine<Site::GreenOnRedLine, Site::Red>;
  const LineFn blueLine = red.x == 0 ? demosaicLine<Site::GreenOnBlueLine, Site::Blue>
                                     : demosaicLine<Site::Blue, Site::GreenOnBlueLine>;
  SampleLines lines(frame, w, info.layout, ring);
  for (std::size_t y = 0; y < h; ++y) {
    // Edge lines mirror like edge columns.
    const std::size_t above = y > 0 ? y - 1 : (h > 1 ? 1 : 0);
    const std::size_t below = y + 1 < h ? y + 1 : (h > 1 ? y - 1 : 0);
    const uint8_t* a = lines.line(above);
    const uint8_t* c = lines.line(y);
    const uint8_t* b = lines.line(below);
    const LineFn fn = (y & 1) == red.y ? redLine : blueLine;
    fn(a, c, b, w, out + y * w * 3);
  }
}

// ---- RGB565 ----------------------------------------------------------------

template <bool BigEndian>
void decodeRgb565(const uint8_t* __restrict src, std::size_t pixels, uint8_t* __restrict out) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned b0 = src[2 * i], b1 = src[2 * i + 1];
    const unsigned v = BigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
    out[3 * i] = static_cast<uint8_t>((r << 3) | (r >> 2));
    out[3 * i + 1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    out[3 * i + 2] = static_cast<uint8_t>((b << 3) | (b >> 2));
  }
}

// ---- YUV 4:2:2 -------------------------------------------------------------

// BT.601 limited range, chroma terms computed once per pixel pair.
struct Chroma {
  int r, g, b;
  Chroma(int u, int v)
      : r(409 * (v - 128) + 128), g(-100 * (u - 128) - 208 * (v - 128) + 128), b(516 * (u - 128) + 128) {}
};

// (c + chroma) >> 8 lies in -300..560 for all Y, U, V; saturating through a
// table is cheaper than clamping each channel.
constexpr int saturateBias = 320;
constexpr std::array<uint8_t, 900> saturate = [] {
  std::array<uint8_t, 900> t{};
  for (int i = 0; i < 900; ++i) t[i] = static_cast<uint8_t>(std::clamp(i - saturateBias, 0, 255));
  return t;
}();

inline void yuvToRgb(int y, const Chroma& ch, uint8_t* out) {
  const int c = 298 * (y - 16);
  out[0] = saturate[((c + ch.r) >> 8) + saturateBias];
  out[1] = saturate[((c + ch.g) >> 8) + saturateBias];
  out[2] = saturate[((c + ch.b) >> 8) + saturateBias];
}

// Y0, U, Y1 and V are the offsets of those bytes in a 4-byte pixel pair.
template <std::size_t Y0, std::size_t U, std::size_t Y1, std::size_t V>
void decodeYuv(const uint8_t* __restrict src, std::size_t w, std::size_t h, uint8_t* __restrict out) {
  for (std::size_t line = 0; line < h; ++line) {
    const uint8_t* p = src + line * w * 2;
    std::size_t x = 0;
    for (; x + 1 < w; x += 2, p += 4, out += 6) {
      const Chroma ch(p[U], p[V]);
      yuvToRgb(p[Y0], ch, out);
      yuvToRgb(p[Y1], ch, out + 3);
    }
    if (x < w) {
      // Odd width: the last pixel has only its Y (and a U) in a half pair;
      // it takes the chroma of the pair before it, or none in a 1-pixel line.
      int u = 128, v = 128;
      if (x > 0) {
        const uint8_t* pair = p - 4;
        u = pair[U];
        v = pair[V];
      }
      yuvToRgb(p[Y0], Chroma(u, v), out);
      out += 3;
    }
  }
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

DecodeResult decodeFrame(std::span<const std::uint8_t> frame, std::uint32_t width,
                         std::uint32_t height, std::uint32_t format) {
  DecodeResult result;
  const PictureFormat* info = formats::findPictureFormat(format);
  if (!info) {
    result.error = "unknown FORMAT " + std::to_string(format);
    return result;
  }
  if (width == 0 || height == 0) {
    result.error = "picture size " + sizeText(width, height) + " is empty";
    return result;
  }
  std::size_t pixels = 0, needed = 0, outBytes = 0;
  if (__builtin_mul_overflow(std::size_t{width}, std::size_t{height}, &pixels) ||
      __builtin_mul_overflow(pixels, info->bytesPerPixel, &needed) ||
      __builtin_mul_overflow(pixels, std::size_t{3}, &outBytes)) {
    result.error = "picture size " + sizeText(width, height) + " is too large";
    return result;
  }
  // A frame of another length is cut short or of another FORMAT: either
  // way its pixels are not where this FORMAT puts them.
  if (frame.size() != needed) {
    result.error = "frame has " + std::to_string(frame.size()) + " bytes, " +
                   sizeText(width, height) + " in " + formats::describePictureFormat(format) + " needs " +
                   std::to_string(needed);
    return result;
  }

  // Bayer kinds other than 8-bit need a ring of three 8-bit sample lines; it
  // lives past the picture in the same buffer, which is then cut back, so the
  // picture costs one allocation.
  const bool converted = info->layout == PixelLayout::Bayer10 || info->layout == PixelLayout::BayerDpcm8;
  const std::size_t ringBytes = converted ? 3 * std::size_t{width} : 0;
  RgbImage& image = result.image;
  image.pixels.resize(outBytes + ringBytes);
  uint8_t* out = image.pixels.data();
  const std::span<uint8_t> ring(image.pixels.data() + outBytes, ringBytes);

  switch (info->layout) {
    case PixelLayout::Bayer8:
    case PixelLayout::Bayer10:
    case PixelLayout::BayerDpcm8: decodeBayer(frame, width, height, *info, out, ring); break;
    case PixelLayout::Rgb565Be: decodeRgb565<true>(frame.data(), pixels, out); break;
    case PixelLayout::Rgb565Le: decodeRgb565<false>(frame.data(), pixels, out); break;
    case PixelLayout::Uyvy: decodeYuv<1, 0, 3, 2>(frame.data(), width, height, out); break;
    case PixelLayout::Yuyv: decodeYuv<0, 1, 2, 3>(frame.data(), width, height, out); break;
  }
  image.pixels.resize(outBytes);
  image.width = width;
  image.height = height;
  return result;
}

WriteResult writeFramePreview(const std::filesystem::path& path,
                              std::span<const std::uint8_t> frame, std::uint32_t width,
                              std::uint32_t height, std::uint32_t format) {
  DecodeResult decoded = decodeFrame(frame, width, height, format);
  if (!decoded.ok()) return {decoded.error};
  return writePng(path, decoded.image);
}

}  // namespace varlo::preview
