#pragma once
// The picture FORMATs of a step (its FORMAT key): for each number its name,
// the layout of its pixels on the picture pipe, and the DPCM decoder.
//
// Names follow libcamera and V4L2, as camera people read them: S + Bayer
// order + bits ("SGRBG10"), "_DPCM8" for 10-bit samples DPCM-coded to 8 bits,
// RGB565 (little-endian) and RGB565_BE, UYVY and YUYV. The names of the step
// templates ("FMT_SGRBG10_1X10") stay as their second name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varlo::formats {

enum class PictureKind : std::uint8_t {
  Bayer,      // one colour sample per pixel, 8 or 10 bits
  BayerDpcm,  // Bayer, 10-bit samples DPCM-coded to 8 bits line by line
  Rgb565,     // 5-bit red, 6-bit green, 5-bit blue in 16 bits
  Yuv422,     // a pixel pair shares its U and V
};

// Colours of the top-left 2x2 cell of a Bayer picture, read left to right,
// top to bottom (Rggb: even lines R G..., odd lines G B...).
enum class BayerOrder : std::uint8_t { None, Bggr, Gbrg, Grbg, Rggb };

// Where the bytes of a pixel are, exactly.
enum class PixelLayout : std::uint8_t {
  Bayer8,      // one byte a sample
  Bayer10,     // the 10-bit sample in 16 bits little-endian, upper 6 bits 0
  BayerDpcm8,  // one DPCM code a sample
  Rgb565Be,    // RRRRRGGG GGGBBBBB
  Rgb565Le,    // GGGBBBBB RRRRRGGG
  Uyvy,        // U Y0 V Y1 per pixel pair
  Yuyv,        // Y0 U Y1 V per pixel pair
};

struct PictureFormat {
  std::uint32_t number;           // the FORMAT key's value
  std::string_view name;          // "SGRBG10"
  std::string_view templateName;  // "FMT_SGRBG10_1X10", as the step templates list it
  PictureKind kind;
  BayerOrder order;               // None for RGB565 and YUV
  std::uint8_t bitsPerSample;     // Bayer 8 or 10 (DPCM: 10 once decoded), YUV 8, RGB565 6 (green; red and blue 5)
  std::uint8_t bytesPerPixel;     // as stored in a frame on the picture pipe
  PixelLayout layout;
};

// The colours of a Bayer order's top-left 2x2 cell: "BGGR", "GBRG", "GRBG",
// "RGGB"; "" for None. Zero-terminated.
std::string_view bayerOrderName(BayerOrder order);

// A kind as users read it: "Bayer", "DPCM-coded Bayer", "RGB565", "YUV 4:2:2".
std::string_view pictureKindName(PictureKind kind);

// The bits of a pixel's samples as users read them: "10", "5/6/5" for RGB565.
std::string sampleBitsText(const PictureFormat& format);

// Every FORMAT with a picture layout, in number order (1 to 16).
std::span<const PictureFormat> pictureFormats();

// The entry of a FORMAT number, or null when it has no picture layout.
const PictureFormat* findPictureFormat(std::uint32_t number);

// Bytes per pixel of a FORMAT on the picture pipe; 0 for one without a
// layout (negative numbers included).
std::uint32_t bytesPerPixel(std::int64_t number);

// The name of a FORMAT, or an empty view when it has none.
std::string_view pictureFormatName(std::uint32_t number);

// The FORMAT a user typed: its number, its name or its template name (with
// or without "FMT_"), in any case; RGB565_LE is taken for RGB565. None for
// anything else.
std::optional<std::uint32_t> parsePictureFormat(std::string_view text);

// A FORMAT as users read it: "FORMAT 5 SGRBG10", or "FORMAT 42" for one
// without a name.
std::string describePictureFormat(std::int64_t number);

// DPCM 10->8 decoding of one line: pixels 0 and 1 are PCM (code << 2); every
// other pixel follows from the decoded pixel two to the left (same colour):
//   0x00-0x3F  pred +/- 0..31 (sign 0x20)
//   0x40-0x5F  pred +/- 32..62 in steps of 2 (sign 0x10)
//   0x60-0x7F  pred +/- 64..124 in steps of 4 (sign 0x10)
//   0x80-0xFF  PCM: (code & 0x7F) << 3 | 4
// Each value is clamped to 0..1023. `samples` holds `count` values.
void decodeDpcmLine(const std::uint8_t* codes, std::size_t count, std::uint16_t* samples);
// The same line kept as the top 8 bits of each 10-bit sample.
void decodeDpcmLineTop8(const std::uint8_t* codes, std::size_t count, std::uint8_t* samples);

}  // namespace varlo::formats
