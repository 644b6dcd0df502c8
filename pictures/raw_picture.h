#pragma once
// A raw picture as the board sent it: its bytes, FORMAT and size, and its
// samples as imaging tools read them (10-bit samples unpacked, DPCM codes
// decoded). Plain values, for varlo and for the hosts that come after it.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/picture_formats.h"

namespace varlo::pictures {

// A picture's bytes (viewed, not owned), FORMAT and size.
struct RawPicture {
  std::span<const std::uint8_t> bytes;
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Why a picture cannot be read as its FORMAT: an unknown FORMAT, a zero
// size, or a byte count other than width x height x bytes per pixel.
// Empty when it can.
std::string pictureProblem(const RawPicture& picture);

// The colour of each CFA site of a Bayer order, as DNG's CFAPattern counts
// them (0 red, 1 green, 2 blue): top-left, top-right, bottom-left,
// bottom-right. All zero for BayerOrder::None.
std::array<std::uint8_t, 4> cfaColours(formats::BayerOrder order);

// The 10-bit or 8-bit samples of a Bayer picture, one per pixel, lines top
// to bottom: 8-bit samples as they are, 10-bit ones as the low 10 bits of
// their 16 (the upper 6 are ignored), DPCM codes decoded to 10 bits. Empty
// for a picture with a problem or a FORMAT that is not Bayer.
std::vector<std::uint16_t> bayerSamples(const RawPicture& picture);

// The largest sample value of a Bayer FORMAT: 255 or 1023 (0 for others).
std::uint32_t whiteLevel(const formats::PictureFormat& format);

// One raw sample of a pixel and the channel it belongs to, named as
// pictureStats() names its channels.
struct PixelSample {
  const char* channel;  // "R", "Gr", "Gb", "B"; "R", "G", "B"; "Y", "U", "V"
  std::uint32_t value;
};

// The raw samples of the pixel at (x, y), as the statistics count them: the
// one CFA sample of a Bayer pixel (DPCM decoded), R, G and B of an RGB565
// pixel, Y and the one chroma byte (U on even columns, V on odd ones) of a
// YUV pixel. Empty for a picture with a problem or a pixel outside it.
std::vector<PixelSample> pixelSamples(const RawPicture& picture, std::uint32_t x, std::uint32_t y);

}  // namespace varlo::pictures
