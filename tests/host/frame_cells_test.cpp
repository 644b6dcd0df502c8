// Decoding downscaled by whole cells (the live view's decode): every FORMAT,
// against the full decode of the same frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "host/preview/frame_preview.h"
#include "sim/test_pattern.h"

namespace varlo::preview {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t* pixel(const RgbImage& image, std::size_t x, std::size_t y) {
  return image.pixels.data() + (y * image.width + x) * 3;
}

TEST(FrameCellsTest, BayerCellsAreWholeColourCells) {
  EXPECT_EQ(effectiveCell(5, 0), 1u);
  EXPECT_EQ(effectiveCell(5, 1), 1u);
  EXPECT_EQ(effectiveCell(5, 2), 2u);
  EXPECT_EQ(effectiveCell(5, 3), 2u);
  EXPECT_EQ(effectiveCell(9, 5), 4u);
  EXPECT_EQ(effectiveCell(15, 3), 3u);
  EXPECT_EQ(effectiveCell(13, 5), 5u);
}

// The board's picture in every FORMAT: each cell that lies inside one bar
// shows the colour the full decode shows there, and the bars are the
// pattern's colours.
TEST(FrameCellsTest, EveryFormatShowsTheBarsAsTheFullDecodeDoes) {
  constexpr std::uint32_t w = 640, h = 96;
  for (std::uint32_t format = 1; format <= 16; ++format) {
    const Bytes frame = sim::makeTestPattern(w, h, format, 7);
    const DecodeResult full = decodeFrame(frame, w, h, format);
    ASSERT_TRUE(full.ok()) << full.error;
    for (std::uint32_t cell : {2u, 3u, 4u, 8u}) {
      SCOPED_TRACE("FORMAT " + std::to_string(format) + ", cell " + std::to_string(cell));
      RgbImage image;
      ASSERT_EQ(decodeFrameCells(frame, w, h, format, cell, image), "");
      const std::uint32_t c = effectiveCell(format, cell);
      ASSERT_EQ(image.width, w / c);
      ASSERT_EQ(image.height, h / c);
      ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 3);
      for (std::size_t oy = 0; (oy + 1) * c < h - 1; ++oy)  // the last line holds the trailer
        for (std::size_t ox = 0; ox < image.width; ++ox) {
          const std::size_t x = ox * c;
          // A cell whose samples or their neighbours reach into the next bar is left out.
          if (sim::barOf(std::uint32_t(x > 0 ? x - 1 : 0), w) != sim::barOf(std::uint32_t(std::min<std::size_t>(x + c, w - 1)), w))
            continue;
          const std::uint8_t* got = pixel(image, ox, oy);
          const std::uint8_t* want = pixel(full.image, x, oy * c);
          for (int i = 0; i < 3; ++i)
            ASSERT_LE(std::abs(got[i] - want[i]), 1) << "cell " << ox << "," << oy << " channel " << i;
        }
      const std::size_t y = image.height / 2;
      for (unsigned bar = 0; bar < 8; ++bar) {
        const std::uint8_t* got = pixel(image, (bar * 2 + 1) * image.width / 16, y);
        const sim::BarColour& want = sim::barColour(bar);
        // RGB565 keeps 5 or 6 bits of a channel; the rest within rounding.
        const int slack = format == 13 || format == 14 ? 8 : 3;
        EXPECT_LE(std::abs(got[0] - want.r), slack) << "bar " << bar;
        EXPECT_LE(std::abs(got[1] - want.g), slack) << "bar " << bar;
        EXPECT_LE(std::abs(got[2] - want.b), slack) << "bar " << bar;
      }
    }
  }
}

// RGB565 and YUV cells are the full decode's pixel at the cell's top-left,
// whatever the bytes, also in odd sizes (a YUV line ending in half a pair).
TEST(FrameCellsTest, PixelFormatsTakeTheTopLeftPixelOfEachCell) {
  std::mt19937 random(5);
  for (std::uint32_t format : {13u, 14u, 15u, 16u})
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{7, 5}, {33, 17}, {64, 9}})
      for (std::uint32_t cell = 1; cell <= 5; ++cell) {
        SCOPED_TRACE("FORMAT " + std::to_string(format) + ", " + std::to_string(w) + "x" + std::to_string(h) +
                     ", cell " + std::to_string(cell));
        Bytes frame(std::size_t{w} * h * 2);
        for (auto& b : frame) b = std::uint8_t(random());
        const DecodeResult full = decodeFrame(frame, w, h, format);
        ASSERT_TRUE(full.ok());
        RgbImage image;
        ASSERT_EQ(decodeFrameCells(frame, w, h, format, cell, image), "");
        ASSERT_EQ(image.width, w / cell);
        ASSERT_EQ(image.height, h / cell);
        for (std::size_t oy = 0; oy < image.height; ++oy)
          for (std::size_t ox = 0; ox < image.width; ++ox)
            for (int i = 0; i < 3; ++i)
              ASSERT_EQ(pixel(image, ox, oy)[i], pixel(full.image, ox * cell, oy * cell)[i]) << ox << "," << oy;
      }
}

// Bayer cells take the red and blue of their top-left colour cell and the
// mean of its two greens, whatever the other samples are.
TEST(FrameCellsTest, BayerCellsTakeTheirTopLeftColourCell) {
  std::mt19937 random(9);
  constexpr std::uint32_t w = 24, h = 12;
  for (std::uint32_t format : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    const bool tenBit = format >= 5;
    std::vector<int> samples(std::size_t{w} * h);
    for (auto& s : samples) s = int(random() & 0xFF);
    Bytes frame;
    for (int s : samples) {
      if (tenBit) {
        const int v = s << 2 | int(random() & 3);  // the low bits are not shown
        frame.push_back(std::uint8_t(v & 0xFF));
        frame.push_back(std::uint8_t(v >> 8));
      } else {
        frame.push_back(std::uint8_t(s));
      }
    }
    static const char* cfa[] = {"", "BGGR", "GBRG", "GRBG", "RGGB", "GRBG", "RGGB", "BGGR", "GBRG"};
    for (std::uint32_t cell : {2u, 4u, 6u}) {
      RgbImage image;
      ASSERT_EQ(decodeFrameCells(frame, w, h, format, cell, image), "");
      for (std::size_t oy = 0; oy < image.height; ++oy)
        for (std::size_t ox = 0; ox < image.width; ++ox) {
          int r = 0, b = 0, g = 0;
          for (int i = 0; i < 4; ++i) {
            const int s = samples[(oy * cell + i / 2) * w + ox * cell + i % 2];
            const char colour = cfa[format][i];
            if (colour == 'R') r = s;
            if (colour == 'B') b = s;
            if (colour == 'G') g += s;
          }
          const std::uint8_t* got = pixel(image, ox, oy);
          EXPECT_EQ(got[0], r) << "FORMAT " << format << " cell " << ox << "," << oy;
          EXPECT_EQ(got[1], (g + 1) / 2) << "FORMAT " << format << " cell " << ox << "," << oy;
          EXPECT_EQ(got[2], b) << "FORMAT " << format << " cell " << ox << "," << oy;
        }
    }
  }
}

TEST(FrameCellsTest, RefusesWhatTheFullDecodeRefuses) {
  RgbImage image;
  const Bytes frame(64 * 48 * 2);
  EXPECT_EQ(decodeFrameCells(frame, 64, 48, 17, 2, image), "unknown FORMAT 17");
  EXPECT_EQ(decodeFrameCells(frame, 64, 48, 1, 2, image), "frame has 6144 bytes, 64x48 in FORMAT 1 SBGGR8 needs 3072");
  EXPECT_EQ(decodeFrameCells(Bytes(100), 64, 48, 5, 4, image),
            "frame has 100 bytes, 64x48 in FORMAT 5 SGRBG10 needs 6144");
  EXPECT_EQ(decodeFrameCells(frame, 0, 48, 5, 2, image), "picture size 0x48 is empty");
  // A picture smaller than a cell is decoded whole.
  ASSERT_EQ(decodeFrameCells(Bytes(3 * 2 * 2), 3, 2, 15, 4, image), "");
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
}

}  // namespace
}  // namespace varlo::preview
