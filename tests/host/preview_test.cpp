// Frame preview: decoding of every board FORMAT to RGB, and PNG output.
#include <gtest/gtest.h>
#include <spng.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/preview/frame_preview.h"
#include "host/preview/png_encoder.h"
#include "host/output_checks.h"

namespace varlo::preview {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using formats::BayerOrder;
using formats::PixelLayout;
using FormatInfo = formats::PictureFormat;
using Rgb = std::array<int, 3>;

Rgb pixelAt(const RgbImage& image, std::size_t x, std::size_t y) {
  const std::size_t i = (y * image.width + x) * 3;
  return {image.pixels.at(i), image.pixels.at(i + 1), image.pixels.at(i + 2)};
}

RgbImage decodeOk(const Bytes& frame, std::uint32_t w, std::uint32_t h, std::uint32_t format) {
  DecodeResult r = decodeFrame(frame, w, h, format);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.image.width, w);
  EXPECT_EQ(r.image.height, h);
  EXPECT_EQ(r.image.pixels.size(), std::size_t{w} * h * 3);
  return std::move(r.image);
}

// ---- Bayer frames built from a colour per site -----------------------------

enum Colour { Red, Green, Blue };

Colour colourAt(BayerOrder order, std::size_t x, std::size_t y) {
  static const char* cells[] = {"", "BGGR", "GBRG", "GRBG", "RGGB"};
  const char c = cells[static_cast<int>(order)][(y & 1) * 2 + (x & 1)];
  return c == 'R' ? Red : c == 'G' ? Green : Blue;
}

// The DPCM 10->8 coder of the board, for building test frames.
Bytes dpcmEncodeLine(const std::vector<int>& orig) {
  Bytes codes(orig.size());
  std::vector<int> decoded(orig.size());
  for (std::size_t x = 0; x < orig.size(); ++x) {
    int code, value;
    if (x < 2) {
      code = orig[x] >> 2;
      value = code << 2;
    } else {
      const int pred = decoded[x - 2], d = orig[x] - pred, a = std::abs(d), sign = d < 0 ? -1 : 1;
      if (a < 32) {
        code = (d < 0 ? 0x20 : 0) | a;
        value = pred + sign * a;
      } else if (a < 64) {
        code = 0x40 | (d < 0 ? 0x10 : 0) | ((a - 32) >> 1);
        value = pred + sign * (32 + (((a - 32) >> 1) << 1));
      } else if (a < 128) {
        code = 0x60 | (d < 0 ? 0x10 : 0) | ((a - 64) >> 2);
        value = pred + sign * (64 + (((a - 64) >> 2) << 2));
      } else {
        code = 0x80 | (orig[x] >> 3);
        value = ((orig[x] >> 3) << 3) | 4;
      }
    }
    codes[x] = static_cast<std::uint8_t>(code);
    decoded[x] = std::clamp(value, 0, 1023);
  }
  return codes;
}

// A frame of the format whose samples show the 8-bit value sample8(x, y)
// once decoded: 10-bit samples carry it in their top bits (with set low
// bits, which must not matter); DPCM codes it losslessly when neighbouring
// same-colour values differ by less than 32.
template <class Fn>
Bytes bayerFrame(const FormatInfo& info, std::size_t w, std::size_t h, Fn sample8) {
  Bytes frame;
  for (std::size_t y = 0; y < h; ++y) {
    std::vector<int> line;
    for (std::size_t x = 0; x < w; ++x) line.push_back(sample8(x, y));
    switch (info.layout) {
      case PixelLayout::Bayer8:
        frame.insert(frame.end(), line.begin(), line.end());
        break;
      case PixelLayout::Bayer10:
        for (int v : line) {
          const int s = v * 4 + 3;
          frame.push_back(static_cast<std::uint8_t>(s & 0xFF));
          frame.push_back(static_cast<std::uint8_t>(s >> 8));
        }
        break;
      default: {
        for (int& v : line) v *= 4;
        const Bytes codes = dpcmEncodeLine(line);
        frame.insert(frame.end(), codes.begin(), codes.end());
      }
    }
  }
  return frame;
}

std::vector<FormatInfo> bayerFormats() {
  std::vector<FormatInfo> out;
  for (const FormatInfo& f : formats::pictureFormats())
    if (f.order != BayerOrder::None) out.push_back(f);
  return out;
}

TEST(FormatTableTest, KnowsEveryPictureFormat) {
  const std::size_t expectedBytes[] = {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2};
  for (std::uint32_t f = 1; f <= 16; ++f) {
    EXPECT_EQ(formats::bytesPerPixel(f), expectedBytes[f - 1]) << f;
    ASSERT_NE(formats::findPictureFormat(f), nullptr) << f;
    EXPECT_EQ(formats::findPictureFormat(f)->number, f);
  }
  for (std::uint32_t f : {0u, 17u, 42u, 0xFFFFFFFFu}) {
    EXPECT_EQ(formats::bytesPerPixel(f), 0u) << f;
    EXPECT_EQ(formats::findPictureFormat(f), nullptr) << f;
  }
  EXPECT_EQ(formats::pictureFormats().size(), 16u);
  // The Bayer order in each name matches the order the decoder uses.
  const char* orders[] = {"", "BGGR", "GBRG", "GRBG", "RGGB"};
  for (const FormatInfo& f : bayerFormats())
    EXPECT_NE(f.name.find(orders[static_cast<int>(f.order)]), std::string_view::npos) << f.name;
  EXPECT_EQ(formats::findPictureFormat(9)->templateName, "FMT_SGRBG10_DPCM8_1X8");
  EXPECT_EQ(formats::findPictureFormat(9)->name, "SGRBG10_DPCM8");
  EXPECT_EQ(formats::findPictureFormat(15)->layout, PixelLayout::Uyvy);
}

TEST(BayerDecodeTest, UniformFieldKeepsItsColourEverywhere) {
  const Rgb colour{200, 90, 30};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{2, 2}, {3, 3}, {4, 2}, {5, 4}, {2, 5}};
  for (const FormatInfo& info : bayerFormats()) {
    for (auto [w, h] : sizes) {
      const Bytes frame =
          bayerFrame(info, w, h, [&](std::size_t x, std::size_t y) { return colour[colourAt(info.order, x, y)]; });
      const RgbImage image = decodeOk(frame, w, h, info.number);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          ASSERT_EQ(pixelAt(image, x, y), colour) << info.name << " " << w << "x" << h << " at " << x << "," << y;
    }
  }
}

// Separate linear planes per colour: bilinear interpolation between
// symmetric neighbours restores each plane exactly inside the picture, and
// only from neighbours of the right colour.
int planeValue(Colour c, std::size_t x, std::size_t y) {
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  switch (c) {
    case Red: return 100 + 2 * ix + 8 * iy;
    case Green: return 50 + 4 * ix + 2 * iy;
    default: return 200 - 2 * ix - 6 * iy;
  }
}

TEST(BayerDecodeTest, InterpolatesEachColourFromItsOwnSamples) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{6, 6}, {7, 5}};
  for (const FormatInfo& info : bayerFormats()) {
    for (auto [w, h] : sizes) {
      const Bytes frame = bayerFrame(info, w, h, [&](std::size_t x, std::size_t y) {
        return planeValue(colourAt(info.order, x, y), x, y);
      });
      const RgbImage image = decodeOk(frame, w, h, info.number);
      for (std::size_t y = 1; y + 1 < h; ++y)
        for (std::size_t x = 1; x + 1 < w; ++x)
          ASSERT_EQ(pixelAt(image, x, y),
                    (Rgb{planeValue(Red, x, y), planeValue(Green, x, y), planeValue(Blue, x, y)}))
              << info.name << " " << w << "x" << h << " at " << x << "," << y;
    }
  }
}

TEST(BayerDecodeTest, EdgesMirrorTheirNeighbours) {
  // RGGB 4x4 of the linear planes. Corner (0,0) is red; its green comes from
  // (1,0) and (0,1), each taken twice: (54*2 + 52*2 + 2) >> 2 = 53; its blue
  // from (1,1) four times: 192.
  // Corner (3,3) is blue; green from (2,3) and (3,2): (64*2 + 66*2 + 2) >> 2
  // = 65; red from (2,2) four times: 100 + 4 + 16 = 120.
  // (3,0) is green on a red line: red from (2,0) twice = 104; blue from (3,1)
  // twice = 200 - 6 - 6 = 188.
  const FormatInfo& info = *formats::findPictureFormat(4);
  const Bytes frame = bayerFrame(info, 4, 4, [&](std::size_t x, std::size_t y) {
    return planeValue(colourAt(info.order, x, y), x, y);
  });
  const RgbImage image = decodeOk(frame, 4, 4, info.number);
  EXPECT_EQ(pixelAt(image, 0, 0), (Rgb{100, 53, 192}));
  EXPECT_EQ(pixelAt(image, 3, 3), (Rgb{120, 65, 176}));
  EXPECT_EQ(pixelAt(image, 3, 0), (Rgb{104, 62, 188}));
}

TEST(BayerDecodeTest, TinyPicturesKeepTheirOwnSamples) {
  // One-pixel-wide or -high pictures lack colours; they must still decode
  // without reading past the frame, and each pixel keeps its own sample.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 1}, {1, 2}};
  for (const FormatInfo& info : bayerFormats()) {
    for (auto [w, h] : sizes) {
      const auto sample = [](std::size_t x, std::size_t y) { return static_cast<int>(40 + 3 * x + 5 * y); };
      const RgbImage image = decodeOk(bayerFrame(info, w, h, sample), w, h, info.number);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          EXPECT_EQ(pixelAt(image, x, y)[colourAt(info.order, x, y)], sample(x, y))
              << info.name << " " << w << "x" << h << " at " << x << "," << y;
    }
    // A single pixel has nothing else to show: grey of its own value.
    const RgbImage one = decodeOk(bayerFrame(info, 1, 1, [](auto, auto) { return 77; }), 1, 1, info.number);
    EXPECT_EQ(pixelAt(one, 0, 0), (Rgb{77, 77, 77})) << info.name;
  }
}

TEST(BayerDecodeTest, TenBitSamplesShowTheirTopEightBits) {
  // 2x2 SRGGB10: R=0x3FF, G=0x203 and 0x1FC, B=0x002; upper byte bits above
  // bit 9 are zero.
  const Bytes frame{0xFF, 0x03, 0x03, 0x02, 0xFC, 0x01, 0x02, 0x00};
  const RgbImage image = decodeOk(frame, 2, 2, 6);
  // Green at R: (0x80 + 0x80 + 0x7F + 0x7F + 2) >> 2 = 0x80.
  EXPECT_EQ(pixelAt(image, 0, 0), (Rgb{0xFF, 0x80, 0x00}));
  EXPECT_EQ(pixelAt(image, 1, 0), (Rgb{0xFF, 0x80, 0x00}));
  EXPECT_EQ(pixelAt(image, 0, 1), (Rgb{0xFF, 0x7F, 0x00}));
}

TEST(DpcmDecodeTest, HandCodedLineCoversEveryCodeRange) {
  struct Pixel {
    std::uint8_t code;
    int decoded;
    const char* why;
  };
  const Pixel line[] = {
      {0x64, 400, "pixel 0: PCM"},
      {0xFA, 1000, "pixel 1: PCM"},
      {0x05, 405, "small step up"},
      {0x3F, 969, "small step down, largest"},
      {0x4F, 467, "middle step up: 32 + 15*2"},
      {0x51, 935, "middle step down: 32 + 1*2"},
      {0x6A, 571, "large step up: 64 + 10*4"},
      {0x7F, 811, "large step down: 64 + 15*4"},
      {0x80, 4, "PCM, lowest"},
      {0xFF, 1020, "PCM, highest"},
      {0x3F, 0, "4 - 31 clamps to 0"},
      {0x4F, 1023, "1020 + 62 clamps to 1023"},
      {0x1F, 31, "predicts from the clamped 0"},
      {0x7F, 899, "predicts from the clamped 1023"},
      {0x20, 31, "negative zero"},
      {0x9F, 252, "PCM in the middle of a line"},
  };
  Bytes codes;
  for (const Pixel& p : line) codes.push_back(p.code);
  std::vector<std::uint16_t> samples(codes.size());
  formats::decodeDpcmLine(codes.data(), codes.size(), samples.data());
  for (std::size_t x = 0; x < codes.size(); ++x) EXPECT_EQ(samples[x], line[x].decoded) << x << ": " << line[x].why;

  // The same line in a DPCM frame of two lines shows the top 8 bits. The
  // second line is all PCM-coded 0x3FC, so its first pixels restart PCM
  // whatever the first line ended with.
  Bytes frame = codes;
  frame.insert(frame.end(), {0xFF, 0xFF});
  frame.resize(2 * codes.size(), 0x00);
  const RgbImage image = decodeOk(frame, static_cast<std::uint32_t>(codes.size()), 2, 10);  // RGGB
  // Line 0 is red/green; its own samples: red at even x, green at odd x.
  for (std::size_t x = 0; x < codes.size(); ++x)
    EXPECT_EQ(pixelAt(image, x, 0)[x % 2 == 0 ? Red : Green], line[x].decoded >> 2) << x;
  for (std::size_t x = 0; x < codes.size(); ++x)
    EXPECT_EQ(pixelAt(image, x, 1)[x % 2 == 0 ? Green : Blue], 0xFF) << x;
}

TEST(Rgb565DecodeTest, BigAndLittleEndianGiveTheSameColours) {
  // 0xB36D = R 10110, G 011011, B 01101 -> 181, 109, 107 by bit replication.
  const Rgb expected[] = {{181, 109, 107}, {255, 255, 255}, {0, 0, 0}, {8, 4, 0}};
  const Bytes be{0xB3, 0x6D, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x20};
  const Bytes le{0x6D, 0xB3, 0xFF, 0xFF, 0x00, 0x00, 0x20, 0x08};
  const RgbImage fromBe = decodeOk(be, 2, 2, 13);
  const RgbImage fromLe = decodeOk(le, 2, 2, 14);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pixelAt(fromBe, i % 2, i / 2), expected[i]) << i;
    EXPECT_EQ(pixelAt(fromLe, i % 2, i / 2), expected[i]) << i;
  }
}

TEST(YuvDecodeTest, UyvyAndYuyvGiveBt601Colours) {
  struct Case {
    const char* what;
    std::uint32_t format, width, height;
    Bytes frame;
    std::vector<Rgb> expected;
  };
  // Pair 1: Y 81, 145 with U 90, V 160. Pair 2: Y 120, 60 with U 200, V 60.
  const std::vector<Rgb> twoPairs{{127, 65, 0}, {201, 139, 74}, {12, 148, 255}, {0, 78, 196}};
  const Case cases[] = {
      {"UYVY", 15, 4, 1, {90, 81, 160, 145, 200, 120, 60, 60}, twoPairs},
      {"YUYV", 16, 4, 1, {81, 90, 145, 160, 120, 200, 60, 60}, twoPairs},
      {"UYVY, two lines", 15, 2, 2, {90, 81, 160, 145, 200, 120, 60, 60}, twoPairs},
      // Odd width: the last pixel of each line (Y 200, then Y 100) takes the
      // chroma of the pair before it, not the U byte of its half pair (7).
      {"UYVY odd width", 15, 3, 2, {90, 81, 160, 145, 7, 200, 200, 120, 60, 60, 7, 100},
       {{127, 65, 0}, {201, 139, 74}, {255, 203, 138}, {12, 148, 255}, {0, 78, 196}, {0, 125, 243}}},
      {"YUYV odd width", 16, 3, 2, {81, 90, 145, 160, 200, 7, 120, 200, 60, 60, 100, 7},
       {{127, 65, 0}, {201, 139, 74}, {255, 203, 138}, {12, 148, 255}, {0, 78, 196}, {0, 125, 243}}},
      // One pixel has no pair to take chroma from: its luma alone, as grey.
      {"UYVY 1x1", 15, 1, 1, {200, 100}, {{98, 98, 98}}},
      {"YUYV 1x1", 16, 1, 1, {100, 200}, {{98, 98, 98}}},
      {"range ends", 15, 2, 1, {128, 16, 128, 235}, {{0, 0, 0}, {255, 255, 255}}},
  };
  for (const Case& c : cases) {
    const RgbImage image = decodeOk(c.frame, c.width, c.height, c.format);
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(pixelAt(image, i % c.width, i / c.width), c.expected[i]) << c.what << " pixel " << i;
  }
}

TEST(DecodeFrameTest, RejectsFramesItCannotShow) {
  struct Case {
    Bytes frame;
    std::uint32_t width, height, format;
    std::string error;
  };
  const Case cases[] = {
      {Bytes(16), 2, 2, 42, "unknown FORMAT 42"},
      {Bytes(16), 2, 2, 0, "unknown FORMAT 0"},
      {Bytes(16), 2, 2, 17, "unknown FORMAT 17"},
      {Bytes(5), 2, 3, 13, "frame has 5 bytes, 2x3 in FORMAT 13 RGB565_BE needs 12"},
      {Bytes(11), 2, 3, 6, "frame has 11 bytes, 2x3 in FORMAT 6 SRGGB10 needs 12"},
      {Bytes(), 1, 1, 1, "frame has 0 bytes, 1x1 in FORMAT 1 SBGGR8 needs 1"},
      {Bytes(16), 0, 4, 1, "picture size 0x4 is empty"},
      {Bytes(16), 4, 0, 15, "picture size 4x0 is empty"},
      {Bytes(16), 0xFFFFFFFF, 0xFFFFFFFF, 16, "picture size 4294967295x4294967295 is too large"},
  };
  for (const Case& c : cases) {
    const DecodeResult r = decodeFrame(c.frame, c.width, c.height, c.format);
    EXPECT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.image.pixels.empty()) << c.error;
  }
}

TEST(DecodeFrameTest, DecodesOnlyAFrameOfExactlyTheLengthItsFormatNeeds) {
  const Bytes frame{0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F};  // red, green, blue
  const RgbImage image = decodeOk(frame, 3, 1, 13);
  EXPECT_EQ(pixelAt(image, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixelAt(image, 1, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixelAt(image, 2, 0), (Rgb{0, 0, 255}));

  // A 4x2 picture: 8 bytes in a 1-byte FORMAT, 16 in a 2-byte one. A frame
  // of 2-byte pixels is too long for the 1-byte FORMATs, and the other way
  // round too short; a frame cut by a byte or with one byte more is refused.
  struct Case {
    std::uint32_t format;
    std::size_t length, needs;
  };
  const Case cases[] = {
      {1, 8, 8},   {1, 16, 8},  {2, 16, 8},  {3, 16, 8},   {4, 16, 8},   {4, 9, 8},    {9, 8, 8},    {9, 16, 8},
      {10, 16, 8}, {11, 16, 8}, {12, 16, 8}, {12, 7, 8},   {5, 16, 16},  {5, 8, 16},   {6, 16, 16},  {8, 17, 16},
      {8, 15, 16}, {13, 16, 16}, {13, 32, 16}, {14, 24, 16}, {15, 16, 16}, {15, 8, 16}, {16, 16, 16}, {16, 17, 16},
  };
  for (const Case& c : cases) {
    Bytes bytes(c.length);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
    const DecodeResult r = decodeFrame(bytes, 4, 2, c.format);
    if (c.length == c.needs) {
      EXPECT_TRUE(r.ok()) << "FORMAT " << c.format << ", " << c.length << " bytes: " << r.error;
      EXPECT_EQ(r.image.pixels.size(), 4u * 2 * 3) << c.format;
      continue;
    }
    EXPECT_EQ(r.error, "frame has " + std::to_string(c.length) + " bytes, 4x2 in FORMAT " +
                           std::to_string(c.format) + " " + std::string(formats::pictureFormatName(c.format)) +
                           " needs " + std::to_string(c.needs));
    EXPECT_TRUE(r.image.pixels.empty()) << c.format;
  }
}

// ---- PNG output ------------------------------------------------------------

using test::TempDir;

using test::filesIn;
using test::readPng;

TEST(PngOutputTest, WrittenPixelsReadBackUnchanged) {
  TempDir dir;
  RgbImage image{5, 3, {}};
  for (std::size_t i = 0; i < 5 * 3 * 3; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  const fs::path path = dir.path() / "picture.png";
  const WriteResult r = writePng(path, image);
  ASSERT_TRUE(r.ok()) << r.error;
  const RgbImage back = readPng(path);
  EXPECT_EQ(back.width, 5u);
  EXPECT_EQ(back.height, 3u);
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_EQ(filesIn(dir.path()), std::vector<fs::path>{path});  // no temporary file left

  // Writing again replaces the file.
  image.pixels.assign(image.pixels.size(), 9);
  ASSERT_TRUE(writePng(path, image).ok());
  EXPECT_EQ(readPng(path).pixels, image.pixels);
}

// The zlib-only encoder (the Windows build's) writes files that libspng
// reads back pixel for pixel: one pixel, a small pattern, and a picture
// that does not compress, whose data spans several IDAT chunks.
TEST(PngOutputTest, ZlibEncoderFilesReadBackUnchangedWithLibspng) {
  struct Case {
    uint32_t width, height;
    bool noise;
  } cases[] = {{1, 1, false}, {5, 3, false}, {257, 200, true}};
  TempDir dir;
  for (const Case& c : cases) {
    RgbImage image{c.width, c.height, {}};
    uint32_t seed = 12345;
    for (std::size_t i = 0; i < std::size_t{c.width} * c.height * 3; ++i) {
      seed = seed * 1103515245u + 12345u;
      image.pixels.push_back(c.noise ? static_cast<std::uint8_t>(seed >> 24) : static_cast<std::uint8_t>(i * 37 + 11));
    }
    const fs::path path = dir.path() / ("zlib-" + std::to_string(c.width) + ".png");
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    const std::string error = encodePngWithZlib(stream, image);
    std::fclose(stream);
    ASSERT_EQ(error, "") << c.width << "x" << c.height;
    const RgbImage back = readPng(path);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.pixels, image.pixels) << c.width << "x" << c.height;
  }
}

TEST(PngOutputTest, FramePreviewWritesTheDecodedPicture) {
  TempDir dir;
  const fs::path path = dir.path() / "frame.png";
  const Bytes frame{0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0xFF, 0xFF};
  ASSERT_TRUE(writeFramePreview(path, frame, 2, 2, 13).ok());
  EXPECT_EQ(readPng(path).pixels, decodeOk(frame, 2, 2, 13).pixels);

  const WriteResult bad = writeFramePreview(dir.path() / "bad.png", frame, 2, 2, 99);
  EXPECT_EQ(bad.error, "unknown FORMAT 99");
  EXPECT_FALSE(fs::exists(dir.path() / "bad.png"));
}

TEST(PngOutputTest, UnwritablePathGivesAnErrorAndNoFile) {
  TempDir dir;
  const RgbImage image{1, 1, {1, 2, 3}};
  std::ofstream(dir.path() / "plain.txt") << "x";
  fs::create_directory(dir.path() / "taken.png");
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.path() / "missing" / "out.png", "No such file or directory"},
      {dir.path() / "plain.txt" / "out.png", "Not a directory"},
      {dir.path() / "taken.png", "Is a directory"},
  };
  for (const Case& c : cases) {
    const WriteResult r = writePng(c.path, image);
    EXPECT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error, "cannot write PNG " + c.path.string() + ": " + c.reason);
  }
  // Nothing written anywhere: only the two entries made above remain.
  EXPECT_EQ(filesIn(dir.path()).size(), 2u);
  EXPECT_TRUE(fs::is_empty(dir.path() / "taken.png"));
}

TEST(PngOutputTest, DevicesAndPipesAreWrittenInPlace) {
  TempDir dir;
  RgbImage image{3, 2, {}};
  for (std::size_t i = 0; i < 3 * 2 * 3; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 53 + 7));
  const fs::path full = test::memoryDevice(dir.path(), "full", 7);
  const fs::path null = test::memoryDevice(dir.path(), "null", 3);
  if (full.empty() || null.empty()) GTEST_SKIP() << "no full and null device that this test cannot replace";

  // A full device refuses the bytes and stays the device it was.
  const WriteResult toFull = writePng(full, image);
  EXPECT_EQ(toFull.error, "cannot write PNG " + full.string() + ": No space left on device");
  EXPECT_TRUE(test::isCharacterDevice(full));
  const WriteResult toNull = writePng(null, image);
  EXPECT_TRUE(toNull.ok()) << toNull.error;
  EXPECT_TRUE(test::isCharacterDevice(null));

  // A pipe's reader gets the whole PNG, and the pipe stays a pipe.
  const fs::path pipe = dir.path() / "pipe.png";
  test::FifoReader reader(pipe);
  ASSERT_TRUE(reader.ready());
  const WriteResult toPipe = writePng(pipe, image);
  EXPECT_TRUE(toPipe.ok()) << toPipe.error;
  EXPECT_EQ(test::decodePng(reader.take()).pixels, image.pixels);
  EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);

  // No temporary file beside them.
  if (full.parent_path() == dir.path()) {
    EXPECT_EQ(filesIn(dir.path()), (std::vector<fs::path>{full, null, pipe}));
  } else {
    EXPECT_EQ(filesIn(dir.path()), std::vector<fs::path>{pipe});
  }
}

TEST(PngOutputTest, RejectsAnImageWhosePixelsDoNotMatchItsSize) {
  TempDir dir;
  const fs::path path = dir.path() / "x.png";
  EXPECT_FALSE(writePng(path, RgbImage{2, 2, Bytes(11)}).ok());
  EXPECT_FALSE(writePng(path, RgbImage{0, 0, {}}).ok());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace varlo::preview
