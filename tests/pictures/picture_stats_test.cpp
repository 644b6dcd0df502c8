// The statistics of every FORMAT's pictures, checked against NumPy's
// reading of the same bytes (check_stats.py), and their text.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/picture_formats.h"
#include "pictures/picture_stats.h"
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

TEST(PictureStatsTest, APictureOfAnotherSizeHasNone) {
  const std::vector<uint8_t> bytes(100);
  const pictures::PictureStats stats = pictures::pictureStats({bytes, 5, 10, 10});
  EXPECT_EQ(stats.error, "the picture has 100 bytes, 10x10 in FORMAT 5 SGRBG10 needs 200");
  EXPECT_TRUE(stats.channels.empty());
}

}  // namespace
}  // namespace varlo
