// The statistics of every FORMAT's pictures, checked against NumPy's
// reading of the same bytes (check_stats.py), and their text.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/picture_formats.h"
#include "pictures/picture_stats.h"
#include "pictures/raw_picture.h"
#include "sim/test_pattern.h"
#include "support/raw_readers.h"
#include "support/temp_dir.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(PictureStatsTest, EveryFormatMatchesNumPy) {
  ASSERT_EQ(test::runCommand(std::string(PYTHON) + " -c 'import numpy' 2>/dev/null").status, 0)
      << "NumPy is missing for " PYTHON;
  test::TempDir dir;
  struct Size {
    uint32_t width, height;
  };
  // An odd width and height put the last column and line in the first colour.
  for (const Size size : {Size{256, 64}, Size{99, 31}}) {
    for (const formats::PictureFormat& format : formats::pictureFormats()) {
      SCOPED_TRACE(std::string(format.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
      // Random bytes, with runs of 0x00 and 0xFF so that the ends of the range count.
      std::mt19937 random(format.number * 1000 + size.width);
      std::vector<uint8_t> bytes(size_t(size.width) * size.height * format.bytesPerPixel);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 97 < 10 ? 0 : i % 97 < 20 ? 0xFF : random());
      const pictures::PictureStats stats = pictures::pictureStats({bytes, format.number, size.width, size.height});
      ASSERT_TRUE(stats.ok()) << stats.error;
      writeBytes(dir.path() / "picture.raw", std::string(bytes.begin(), bytes.end()));
      writeBytes(dir.path() / "stats.json", pictures::statsJson(stats));
      const test::CommandRun check =
          test::runCommand(std::string(PYTHON) + " " STATS_CHECK " " + test::quoted(dir.path() / "picture.raw") + " " +
                           test::quoted(dir.path() / "stats.json") + " " + std::to_string(format.number) + " " +
                           std::to_string(size.width) + " " + std::to_string(size.height) + " 2>&1");
      EXPECT_EQ(check.status, 0) << check.output;
      EXPECT_EQ(check.output, "ok\n");
    }
  }
}

TEST(PictureStatsTest, TextAndJsonOfTheColourBars) {
  // 10-bit bars, 16x2: per colour two pixels of each bar.
  const std::vector<uint8_t> bars = sim::makeTestPattern(16, 2, 6, 0);  // SRGGB10: R G / G B
  const pictures::PictureStats stats = pictures::pictureStats({bars, 6, 16, 2});
  ASSERT_TRUE(stats.ok());
  ASSERT_EQ(stats.channels.size(), 4u);
  const pictures::ChannelStats& r = stats.channels[0];
  EXPECT_EQ(r.name, "R");
  EXPECT_EQ(r.count, 8u);
  EXPECT_EQ(r.histogram.size(), 1024u);
  EXPECT_EQ(r.max, 1023u);  // white, yellow, magenta and red bars
  EXPECT_EQ(r.atWhite, 4u);
  EXPECT_EQ(r.min, 0u);
  EXPECT_EQ(r.atZero, 4u);
  EXPECT_EQ(pictures::statsText(stats).substr(0, 70),
            "R  min 0 max 1023 mean 511.50 sd 511.50 zero 4 white 4 (8 samples)\nGr ");
  const nlohmann::json json = nlohmann::json::parse(pictures::statsJson(stats, false));
  EXPECT_EQ(json["channels"].size(), 4u);
  EXPECT_EQ(json["channels"][3]["name"], "B");
  EXPECT_FALSE(json["channels"][0].contains("histogram"));
}

// The samples of each pixel (the viewer's probe), counted over the whole
// picture, are the statistics' histograms: same channels, same values, in
// every FORMAT (random bytes, an odd size, DPCM lines decoded from their start).
TEST(PictureStatsTest, PixelSamplesAreWhatTheHistogramsCount) {
  constexpr uint32_t width = 37, height = 11;
  for (const formats::PictureFormat& format : formats::pictureFormats()) {
    SCOPED_TRACE(std::string(format.name));
    std::mt19937 random(format.number);
    std::vector<uint8_t> bytes(size_t(width) * height * format.bytesPerPixel);
    for (uint8_t& byte : bytes) byte = uint8_t(random());
    const pictures::RawPicture picture{bytes, format.number, width, height};
    const pictures::PictureStats stats = pictures::pictureStats(picture);
    ASSERT_TRUE(stats.ok()) << stats.error;
    std::vector<std::vector<uint64_t>> counted;
    for (const pictures::ChannelStats& c : stats.channels) counted.emplace_back(c.histogram.size());
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (const pictures::PixelSample& sample : pictures::pixelSamples(picture, x, y)) {
          size_t c = 0;
          while (c < stats.channels.size() && stats.channels[c].name != sample.channel) ++c;
          ASSERT_LT(c, stats.channels.size()) << "channel " << sample.channel << " at " << x << "," << y;
          ASSERT_LT(sample.value, counted[c].size());
          ++counted[c][sample.value];
        }
    for (size_t c = 0; c < stats.channels.size(); ++c)
      EXPECT_EQ(counted[c], stats.channels[c].histogram) << stats.channels[c].name;
  }
  // Outside the picture, or a picture with a problem: nothing.
  const std::vector<uint8_t> bytes(200);
  EXPECT_TRUE(pictures::pixelSamples({bytes, 5, 10, 10}, 10, 0).empty());
  EXPECT_TRUE(pictures::pixelSamples({bytes, 5, 10, 10}, 0, 10).empty());
  EXPECT_TRUE(pictures::pixelSamples({bytes, 5, 20, 10}, 0, 0).empty());
  EXPECT_EQ(pictures::pixelSamples({bytes, 5, 10, 10}, 9, 9).size(), 1u);
}

TEST(PictureStatsTest, APictureOfAnotherSizeHasNone) {
  const std::vector<uint8_t> bytes(100);
  const pictures::PictureStats stats = pictures::pictureStats({bytes, 5, 10, 10});
  EXPECT_EQ(stats.error, "the picture has 100 bytes, 10x10 in FORMAT 5 SGRBG10 needs 200");
  EXPECT_TRUE(stats.channels.empty());
}

// Each Bayer channel's histogram counted sample by sample, as the FORMAT
// defines its samples (SGRBG10: the low 10 bits; G R on even lines).
std::vector<std::vector<uint64_t>> countedSgrbg10(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height) {
  std::vector<std::vector<uint64_t>> h(4, std::vector<uint64_t>(1024));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = 2 * (size_t(y) * width + x);
      const int channel = y % 2 == 0 ? (x % 2 == 0 ? 1 : 0) : (x % 2 == 0 ? 3 : 2);
      ++h[size_t(channel)][(bytes[i] | bytes[i + 1] << 8) & 0x3FF];
    }
  return h;
}

// One statistics object filled by picture after picture, as varlo grab
// does: each picture's figures are its own (runs of equal samples, one or
// three columns, other FORMATs and a bad picture in between), and a
// picture of the same FORMAT reuses the histograms of the one before.
TEST(PictureStatsTest, StatsFilledPictureAfterPictureAreEachPicturesOwn) {
  struct Case {
    uint32_t format, width, height;
    bool bad = false;
  };
  const Case cases[] = {{5, 1, 7}, {5, 3, 5}, {5, 99, 31}, {15, 16, 4}, {5, 10, 10, true},
                        {9, 33, 3}, {5, 256, 64}, {5, 256, 64}};
  pictures::PictureStats reused;
  const uint64_t* lastHistogram = nullptr;
  uint32_t lastFormat = 0;
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> bytes(size_t(c.width) * c.height * formats::bytesPerPixel(c.format) - (c.bad ? 1 : 0));
    // Runs of one sample, white and black, among random ones.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = uint8_t(i % 41 < 12 ? (i % 2 ? 0x01 : 0x23) : i % 41 < 20 ? 0xFF : i % 41 < 26 ? 0 : random());
    pictures::fillPictureStats({bytes, c.format, c.width, c.height}, reused);
    const pictures::PictureStats fresh = pictures::pictureStats({bytes, c.format, c.width, c.height});
    EXPECT_EQ(reused.error, fresh.error);
    if (c.bad) {
      EXPECT_FALSE(reused.ok());
      EXPECT_TRUE(reused.channels.empty());
      continue;
    }
    ASSERT_EQ(pictures::statsJson(reused), pictures::statsJson(fresh));
    if (c.format == 5) {
      const std::vector<std::vector<uint64_t>> counted = countedSgrbg10(bytes, c.width, c.height);
      for (size_t channel = 0; channel < 4; ++channel)
        EXPECT_EQ(reused.channels[channel].histogram, counted[channel]) << reused.channels[channel].name;
      if (lastFormat == 5 && lastHistogram) {
        EXPECT_EQ(reused.channels[0].histogram.data(), lastHistogram);
      }
    }
    lastFormat = c.format;
    lastHistogram = reused.channels[0].histogram.data();
  }
}

}  // namespace
}  // namespace varlo
