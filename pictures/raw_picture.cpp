/*
 * Checks a RawPicture against its FORMAT and reads its samples. pictureProblem() is the check
 * every reader here calls first; once it comes back empty, the format lookup succeeds and the byte
 * count matches width x height x bytes per pixel. cfaColours() gives the site colours used both
 * for channel names here and for the statistics; bayerSamples() unpacks a whole picture and
 * pixelSamples() one pixel.
 */
#include "pictures/raw_picture.h"

namespace varlo::pictures {

using formats::BayerOrder;
using formats::PictureKind;
using formats::PixelLayout;

std::string pictureProblem(const RawPicture& picture) {
  const formats::PictureFormat* format = formats::findPictureFormat(picture.format);
  if (!format) return formats::describePictureFormat(picture.format) + " has no picture layout";
  if (picture.width == 0 || picture.height == 0)
    return "a picture of " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + " has no pixels";
  // The product is taken in 64 bits, so a large width and height cannot wrap before the
  // comparison.
  const std::uint64_t needs = std::uint64_t(picture.width) * picture.height * format->bytesPerPixel;
  if (picture.bytes.size() != needs)
    return "the picture has " + std::to_string(picture.bytes.size()) + " bytes, " + std::to_string(picture.width) +
           "x" + std::to_string(picture.height) + " in " + formats::describePictureFormat(picture.format) +
           " needs " + std::to_string(needs);
  return {};
}

std::array<std::uint8_t, 4> cfaColours(BayerOrder order) {
  switch (order) {
    case BayerOrder::Rggb: return {0, 1, 1, 2};
    case BayerOrder::Grbg: return {1, 0, 2, 1};
    case BayerOrder::Gbrg: return {1, 2, 0, 1};
    case BayerOrder::Bggr: return {2, 1, 1, 0};
    case BayerOrder::None: break;
  }
  // BayerOrder::None falls through to all zeros.
  return {0, 0, 0, 0};
}

std::uint32_t whiteLevel(const formats::PictureFormat& format) {
  if (format.kind != PictureKind::Bayer && format.kind != PictureKind::BayerDpcm) return 0;
  // 8 bits per sample give 255, 10 give 1023.
  return (1u << format.bitsPerSample) - 1;
}

std::vector<std::uint16_t> bayerSamples(const RawPicture& picture) {
  const formats::PictureFormat* format = formats::findPictureFormat(picture.format);
  // The short-circuit means format is dereferenced only after pictureProblem() came back empty,
  // which implies it was found.
  if (!pictureProblem(picture).empty() || format->order == BayerOrder::None) return {};
  const std::size_t width = picture.width, count = width * picture.height;
  std::vector<std::uint16_t> samples(count);
  const std::uint8_t* in = picture.bytes.data();
  switch (format->layout) {
    case PixelLayout::Bayer8:
      for (std::size_t i = 0; i < count; ++i) samples[i] = in[i];
      break;
    case PixelLayout::Bayer10:
      for (std::size_t i = 0; i < count; ++i) samples[i] = std::uint16_t((in[2 * i] | in[2 * i + 1] << 8) & 0x3FF);
      break;
    case PixelLayout::BayerDpcm8:
      for (std::size_t y = 0; y < picture.height; ++y)
        formats::decodeDpcmLine(in + y * width, width, samples.data() + y * width);
      break;
    default:
      return {};
  }
  return samples;
}

std::vector<PixelSample> pixelSamples(const RawPicture& picture, std::uint32_t x, std::uint32_t y) {
  // Checking the coordinates against the size keeps every offset below inside the bytes.
  if (!pictureProblem(picture).empty() || x >= picture.width || y >= picture.height) return {};
  const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
  const std::size_t width = picture.width;
  const std::uint8_t* line = picture.bytes.data() + y * width * format.bytesPerPixel;
  switch (format.layout) {
    case PixelLayout::Bayer8:
    case PixelLayout::Bayer10:
    case PixelLayout::BayerDpcm8: {
      const std::array<std::uint8_t, 4> cfa = cfaColours(format.order);
      // y parity picks the CFA row and x parity the site within it; pixel (3, 2) of Rggb is site
      // 1, green on a red line, so Gr.
      const std::size_t lineStart = 2 * (y & 1);
      const std::uint8_t colour = cfa[lineStart + (x & 1)];
      const bool redLine = cfa[lineStart] == 0 || cfa[lineStart + 1] == 0;
      const char* channel = colour == 0 ? "R" : colour == 2 ? "B" : redLine ? "Gr" : "Gb";
      std::uint32_t value = 0;
      if (format.layout == PixelLayout::Bayer8) {
        value = line[x];
      } else if (format.layout == PixelLayout::Bayer10) {
        value = (line[2 * x] | line[2 * x + 1] << 8) & 0x3FF;
      } else {
        // A DPCM code depends on the codes before it on its line.
        std::vector<std::uint16_t> decoded(x + 1);
        // Only x + 1 codes are decoded, the fewest that yield sample x.
        formats::decodeDpcmLine(line, x + 1, decoded.data());
        value = decoded[x];
      }
      return {{channel, value}};
    }
    case PixelLayout::Rgb565Be:
    case PixelLayout::Rgb565Le: {
      const std::uint8_t* p = line + 2 * x;
      const unsigned v = format.layout == PixelLayout::Rgb565Be ? unsigned(p[0] << 8 | p[1]) : unsigned(p[0] | p[1] << 8);
      return {{"R", v >> 11}, {"G", (v >> 5) & 63}, {"B", v & 31}};
    }
    case PixelLayout::Uyvy:
    case PixelLayout::Yuyv: {
      const std::size_t lumaAt = format.layout == PixelLayout::Uyvy ? 1 : 0, chromaAt = 1 - lumaAt;
      // The chroma byte is U on even columns and V on odd ones, as the statistics split them.
      return {{"Y", line[2 * x + lumaAt]}, {(x & 1) ? "V" : "U", line[2 * x + chromaAt]}};
    }
  }
  return {};
}

}  // namespace varlo::pictures
