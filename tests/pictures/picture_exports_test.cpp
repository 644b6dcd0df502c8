// The picture exports (makePictureDng, getPictureStats) through the public
// header: the same DNG file and statistics as pictures/ makes for varlo
// grab, the record's tags, the two-call size query, and every argument
// the exports refuse, with nothing written then.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "build_version.h"
#include "pictures/dng_file.h"
#include "pictures/picture_record.h"
#include "pictures/picture_stats.h"
#include "sim/test_pattern.h"

namespace varlo {
namespace {

// A small 32x8 picture keeps each file small, and both sides are even, so every 2x2 Bayer cell is
// whole.
constexpr int kWidth = 32, kHeight = 8;

std::vector<uint8_t> bars(int format) { return sim::makeTestPattern(kWidth, kHeight, uint32_t(format), 0); }

// A record as varlo writes it, with a name beyond ASCII.
const std::string kRecord =
    R"({"sequence":7,"serial":"PY1","location":"Port_#0001","port":1,"step":"Caméra","step_number":2,)"
    R"("format":5,"format_name":"SGRBG10","width":32,"height":8,"bytes":512,"expected_bytes":512,)"
    R"("outcome":"whole","whole":true,"requested":{"monotonic_ns":5,"wall":"2026-12-17T21:26:48.000000001Z"},)"
    R"("last_byte":{"monotonic_ns":9,"wall":"2026-12-17T21:26:49.123456789Z"}})";

// The test skips when the build makes no DNG files. For FORMATs 1, 5 and 10, the export must give
// exactly the file that makeDng gives with the options the record implies.
TEST(PictureExports, DngIsTheFileVarloMakesWithTheRecordsTags) {
  if (!pictures::dngAvailable()) GTEST_SKIP() << "no DNG files in this build";
  for (int format : {1, 5, 10}) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> picture = bars(format);
    pictures::DngOptions options;
    options.blackLevel = 16;
    options.sensor = "IMX219";
    // This is the same software text that the export is expected to write, the word varlo plus the
    // build's version text.
    options.software = "varlo " VARLO_VERSION_TEXT;
    options.description = R"({"sequence":7,"serial":"PY1","location":"Port_#0001","port":1,"step":"Cam\u00e9ra",)"
                          + kRecord.substr(kRecord.find(R"("step_number")"));
    // The last byte's wall time, turned into the tag's colon form without its fraction, and the
    // record's sequence, 7, as the image number.
    options.dateTime = "2026:12:17 21:26:49";
    options.imageNumber = 7;
    const pictures::DngFile expected =
        pictures::makeDng({picture, uint32_t(format), uint32_t(kWidth), uint32_t(kHeight)}, options);
    ASSERT_TRUE(expected.ok()) << expected.error;

    // The size first (nothing written), then a buffer one byte short (nothing written), then the file.
    const int size = makePictureDng(picture.data(), uint32_t(picture.size()), format, kWidth, kHeight, 16, "IMX219",
                                    kRecord.c_str(), nullptr, 0);
    // With no buffer and zero room, the export writes nothing and returns the size the file needs.
    ASSERT_EQ(size, int(expected.bytes.size()));
    // The buffer is filled with 0xEE so that any byte written shows up.
    std::vector<uint8_t> file(size_t(size), 0xEE);
    // A buffer one byte short still returns the needed size and leaves every byte as 0xEE. The
    // caller tells success from too little room by comparing the result with the room it gave.
    EXPECT_EQ(makePictureDng(picture.data(), uint32_t(picture.size()), format, kWidth, kHeight, 16, "IMX219",
                             kRecord.c_str(), file.data(), uint32_t(size - 1)),
              size);
    EXPECT_EQ(file, std::vector<uint8_t>(size_t(size), 0xEE));
    EXPECT_EQ(makePictureDng(picture.data(), uint32_t(picture.size()), format, kWidth, kHeight, 16, "IMX219",
                             kRecord.c_str(), file.data(), uint32_t(size)),
              size);
    EXPECT_EQ(file, expected.bytes);
  }
  // Without a record or a sensor: the file without those tags.
  const std::vector<uint8_t> picture = bars(3);
  // Only the software tag is set here: black level 0, no sensor and no record.
  pictures::DngOptions plain;
  plain.software = "varlo " VARLO_VERSION_TEXT;
  const pictures::DngFile expected = pictures::makeDng({picture, 3, uint32_t(kWidth), uint32_t(kHeight)}, plain);
  // A hundred bytes more than needed: the result is still the file's exact size, and only that
  // many leading bytes are compared.
  std::vector<uint8_t> file(expected.bytes.size() + 100);
  // A null pointer and an empty string for the sensor and the record must give the same file.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    ASSERT_EQ(makePictureDng(picture.data(), uint32_t(picture.size()), 3, kWidth, kHeight, 0, empty, empty,
                             file.data(), uint32_t(file.size())),
              int(expected.bytes.size()));
    EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), file.begin()));
  }
}

TEST(PictureExports, RecordTagsAreTakenWhereTheRecordHasThem) {
  struct Case {
    const char* record;
    bool object;
    const char* dateTime;
    long imageNumber;  // -1: none
  };
  // A date needs last_byte to be an object whose wall is a full timestamp. A sequence of 0 is
  // taken, but -1 and 4294967296 are not, so it must fit an unsigned 32-bit count. Text that is
  // not a JSON object gives no tags at all.
  const Case cases[] = {
      {R"({"sequence":0,"last_byte":{"wall":"2026-01-02T03:04:05.000000000Z"}})", true, "2026:01:02 03:04:05", 0},
      {R"({"sequence":-1,"last_byte":{"wall":"yesterday"}})", true, "", -1},
      {R"({"sequence":4294967296,"last_byte":"2026-01-02T03:04:05Z"})", true, "", -1},
      {R"({"b":1,"a":"\u00e9"})", true, "", -1},
      {"[1]", false, "", -1},
      {"{", false, "", -1},
      {"not json", false, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // recordTags gives no value for text that does not parse as a JSON object.
    const auto tags = pictures::recordTags(c.record);
    ASSERT_EQ(tags.has_value(), c.object);
    if (!tags) continue;
    EXPECT_EQ(tags->dateTime, c.dateTime);
    EXPECT_EQ(tags->imageNumber ? long(*tags->imageNumber) : -1L, c.imageNumber);
  }
  // The keys stay in their order; the text is ASCII.
  EXPECT_EQ(pictures::recordTags(R"({"b":1,"a":"é"})")->description, R"({"b":1,"a":"\u00e9"})");
}

// Each refused call must return its own code and leave the 0xEE buffer untouched. The argument
// checks give VARLO_PICTURE_BAD_ARGUMENT in every build, while the later checks give
// VARLO_PICTURE_NOT_IN_BUILD when the build makes no DNG files.
TEST(PictureExports, DngRefusesWhatItCannotMake) {
  const std::vector<uint8_t> p8 = bars(1), p10 = bars(5), rgb = bars(14), yuv = bars(15);
  // The 8-bit picture is one byte per pixel, 32*8 = 256 bytes.
  const uint32_t n8 = uint32_t(p8.size());
  std::vector<uint8_t> file(1 << 16, 0xEE);
  // 64 KiB is plenty of room, so no case below fails for lack of space.
  const uint32_t room = uint32_t(file.size());
  struct Case {
    const char* what;
    int result;
    const uint8_t* bytes;
    uint32_t count;
    int format, width, height, black;
    const char* record;
    uint8_t* out;
    uint32_t capacity;
  };
  const bool dng = pictures::dngAvailable();
  const int notInBuild = VARLO_PICTURE_NOT_IN_BUILD;
  // "a byte short" gives 255 of the 256 bytes. "8-bit read as 10-bit" gives 256 bytes where 512
  // are needed. "zero width" passes a count of 0 for 0 pixels, and it is still refused.
  const Case cases[] = {
      {"no bytes", VARLO_PICTURE_BAD_ARGUMENT, nullptr, n8, 1, kWidth, kHeight, 0, nullptr, file.data(), room},
      {"negative width", VARLO_PICTURE_BAD_ARGUMENT, p8.data(), n8, 1, -kWidth, kHeight, 0, nullptr, file.data(),
       room},
      {"negative height", VARLO_PICTURE_BAD_ARGUMENT, p8.data(), n8, 1, kWidth, -1, 0, nullptr, file.data(), room},
      {"negative black", VARLO_PICTURE_BAD_ARGUMENT, p8.data(), n8, 1, kWidth, kHeight, -1, nullptr, file.data(),
       room},
      {"no file with room", VARLO_PICTURE_BAD_ARGUMENT, p8.data(), n8, 1, kWidth, kHeight, 0, nullptr, nullptr, 10},
      {"unknown FORMAT", dng ? VARLO_PICTURE_UNREADABLE : notInBuild, p8.data(), n8, 17, kWidth, kHeight, 0, nullptr,
       file.data(), room},
      {"FORMAT 0", dng ? VARLO_PICTURE_UNREADABLE : notInBuild, p8.data(), n8, 0, kWidth, kHeight, 0, nullptr,
       file.data(), room},
      {"a byte short", dng ? VARLO_PICTURE_UNREADABLE : notInBuild, p8.data(), n8 - 1, 1, kWidth, kHeight, 0, nullptr,
       file.data(), room},
      {"8-bit read as 10-bit", dng ? VARLO_PICTURE_UNREADABLE : notInBuild, p8.data(), n8, 5, kWidth, kHeight, 0,
       nullptr, file.data(), room},
      {"zero width", dng ? VARLO_PICTURE_UNREADABLE : notInBuild, p8.data(), 0, 1, 0, kHeight, 0, nullptr,
       file.data(), room},
      {"RGB565", dng ? VARLO_PICTURE_NOT_BAYER : notInBuild, rgb.data(), uint32_t(rgb.size()), 14, kWidth, kHeight,
       0, nullptr, file.data(), room},
      {"UYVY", dng ? VARLO_PICTURE_NOT_BAYER : notInBuild, yuv.data(), uint32_t(yuv.size()), 15, kWidth, kHeight, 0,
       nullptr, file.data(), room},
      {"black 255 of 8-bit", dng ? VARLO_PICTURE_BAD_BLACK_LEVEL : notInBuild, p8.data(), n8, 1, kWidth, kHeight,
       255, nullptr, file.data(), room},
      {"black 1023 of 10-bit", dng ? VARLO_PICTURE_BAD_BLACK_LEVEL : notInBuild, p10.data(), uint32_t(p10.size()),
       5, kWidth, kHeight, 1023, nullptr, file.data(), room},
      {"record not an object", dng ? VARLO_PICTURE_BAD_RECORD : notInBuild, p8.data(), n8, 1, kWidth, kHeight, 0,
       "[1]", file.data(), room},
      {"record not JSON", dng ? VARLO_PICTURE_BAD_RECORD : notInBuild, p8.data(), n8, 1, kWidth, kHeight, 0,
       "{\"a\":", file.data(), room},
      {"record not UTF-8", dng ? VARLO_PICTURE_BAD_RECORD : notInBuild, p8.data(), n8, 1, kWidth, kHeight, 0,
       "{\"a\":\"\xff\"}", file.data(), room},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(makePictureDng(c.bytes, c.count, c.format, c.width, c.height, c.black, nullptr, c.record, c.out,
                             c.capacity),
              c.result);
    // The whole buffer is checked after every case, so a write by any refused call fails at that
    // case.
    EXPECT_EQ(file, std::vector<uint8_t>(file.size(), 0xEE));
  }
  // The last black level below the white level is taken.
  EXPECT_EQ(makePictureDng(p10.data(), uint32_t(p10.size()), 5, kWidth, kHeight, 1022, nullptr, nullptr, nullptr, 0) > 0,
            dng);
}

// Bayer FORMATs are mixed with RGB565 (14) and UYVY (15). The export must copy every field of
// pictures::pictureStats for each channel and return the number of channels.
TEST(PictureExports, StatsAreVarlosPerChannel) {
  for (int format : {1, 6, 11, 13, 14, 15, 16}) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> picture = bars(format);
    const pictures::PictureStats expected =
        pictures::pictureStats({picture, uint32_t(format), uint32_t(kWidth), uint32_t(kHeight)});
    ASSERT_TRUE(expected.ok());
    std::array<VarloChannelStats, VARLO_STATS_CHANNELS> channels{};
    // The histograms are filled with 77 so that a write past the picture's channels shows up.
    std::vector<uint64_t> histograms(VARLO_STATS_CHANNELS * VARLO_STATS_BINS, 77);
    ASSERT_EQ(getPictureStats(picture.data(), uint32_t(picture.size()), format, kWidth, kHeight, channels.data(),
                              VARLO_STATS_CHANNELS, histograms.data(), uint32_t(histograms.size())),
              int(expected.channels.size()));
    for (size_t i = 0; i < expected.channels.size(); ++i) {
      const pictures::ChannelStats& e = expected.channels[i];
      const VarloChannelStats& c = channels[i];
      EXPECT_EQ(std::string(c.name), e.name);
      EXPECT_EQ(c.whiteLevel, e.whiteLevel);
      EXPECT_EQ(c.count, e.count);
      EXPECT_EQ(c.min, e.min);
      EXPECT_EQ(c.max, e.max);
      EXPECT_EQ(c.atZero, e.atZero);
      EXPECT_EQ(c.atWhite, e.atWhite);
      EXPECT_DOUBLE_EQ(c.mean, e.mean);
      EXPECT_DOUBLE_EQ(c.stddev, e.stddev);
      // Channel i's row of bins starts at i*VARLO_STATS_BINS. When its histogram is shorter than
      // the row, the rest of the row must be zeroed, not left at 77.
      const uint64_t* bins = histograms.data() + i * VARLO_STATS_BINS;
      EXPECT_EQ(std::vector<uint64_t>(bins, bins + e.histogram.size()), e.histogram);
      EXPECT_EQ(std::vector<uint64_t>(bins + e.histogram.size(), bins + VARLO_STATS_BINS),
                std::vector<uint64_t>(VARLO_STATS_BINS - e.histogram.size(), 0));
    }
    // Channels beyond the picture's are left alone.
    for (size_t i = expected.channels.size() * VARLO_STATS_BINS; i < histograms.size(); ++i)
      ASSERT_EQ(histograms[i], 77u) << i;
  }
}

// Each refused call must leave both outputs as they were: channels[0].count stays 0 and every
// histogram entry stays 77. Room is counted in channels and in bins, so a Bayer picture refuses
// three channels and RGB565 refuses two.
TEST(PictureExports, StatsRefuseWhatTheyCannotMeasure) {
  const std::vector<uint8_t> bayer = bars(5), rgb = bars(14);
  std::array<VarloChannelStats, VARLO_STATS_CHANNELS> channels{};
  std::vector<uint64_t> histograms(VARLO_STATS_CHANNELS * VARLO_STATS_BINS, 77);
  const uint32_t bins = uint32_t(histograms.size());
  struct Case {
    const char* what;
    int result;
    const uint8_t* bytes;
    uint32_t count;
    int format, width, height;
    VarloChannelStats* channels;
    int channelCapacity;
    uint64_t* histograms;
    uint32_t histogramCapacity;
  };
  // Short names for the buffers that every case shares.
  VarloChannelStats* c = channels.data();
  uint64_t* h = histograms.data();
  // The 10-bit picture is two bytes per pixel, 32*8*2 = 512 bytes.
  const uint32_t n = uint32_t(bayer.size());
  const Case cases[] = {
      {"no bytes", VARLO_PICTURE_BAD_ARGUMENT, nullptr, n, 5, kWidth, kHeight, c, 4, h, bins},
      {"no channels", VARLO_PICTURE_BAD_ARGUMENT, bayer.data(), n, 5, kWidth, kHeight, nullptr, 4, h, bins},
      {"no histograms", VARLO_PICTURE_BAD_ARGUMENT, bayer.data(), n, 5, kWidth, kHeight, c, 4, nullptr, bins},
      {"negative width", VARLO_PICTURE_BAD_ARGUMENT, bayer.data(), n, 5, -kWidth, kHeight, c, 4, h, bins},
      {"unknown FORMAT", VARLO_PICTURE_UNREADABLE, bayer.data(), n, 40, kWidth, kHeight, c, 4, h, bins},
      {"other size", VARLO_PICTURE_UNREADABLE, bayer.data(), n, 5, kWidth, kHeight + 1, c, 4, h, bins},
      {"three channels for Bayer", VARLO_PICTURE_ROOM_TOO_SMALL, bayer.data(), n, 5, kWidth, kHeight, c, 3, h, bins},
      {"negative channel room", VARLO_PICTURE_ROOM_TOO_SMALL, bayer.data(), n, 5, kWidth, kHeight, c, -1, h, bins},
      {"a bin short", VARLO_PICTURE_ROOM_TOO_SMALL, bayer.data(), n, 5, kWidth, kHeight, c, 4, h, bins - 1},
      {"two channels for RGB565", VARLO_PICTURE_ROOM_TOO_SMALL, rgb.data(), uint32_t(rgb.size()), 14, kWidth,
       kHeight, c, 2, h, bins},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The histogram capacity is a count of uint64_t entries, not of bytes, so "a bin short" is one
    // entry less than the full array.
    EXPECT_EQ(getPictureStats(k.bytes, k.count, k.format, k.width, k.height, k.channels, k.channelCapacity,
                              k.histograms, k.histogramCapacity),
              k.result);
    EXPECT_EQ(channels[0].count, 0u);
    EXPECT_EQ(histograms, std::vector<uint64_t>(histograms.size(), 77));
  }
  // Three channels and their bins are room enough for RGB565.
  EXPECT_EQ(getPictureStats(rgb.data(), uint32_t(rgb.size()), 14, kWidth, kHeight, c, 3, h, 3 * VARLO_STATS_BINS), 3);
}

}  // namespace
}  // namespace varlo
