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

}  // namespace
}  // namespace varlo
