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
  return {0, 0, 0, 0};
}

std::uint32_t whiteLevel(const formats::PictureFormat& format) {
  if (format.kind != PictureKind::Bayer && format.kind != PictureKind::BayerDpcm) return 0;
  return (1u << format.bitsPerSample) - 1;
}

std::vector<std::uint16_t> bayerSamples(const RawPicture& picture) {
  const formats::PictureFormat* format = formats::findPictureFormat(picture.format);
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

}  // namespace varlo::pictures
