// DNG files of every Bayer FORMAT, read back by programs that know nothing
// of ours: dcraw and libraw give the picture's samples exactly, exiftool
// and dcraw read the CFA pattern of the FORMAT and the tags, and a picture
// dcraw develops shows the virtual board's colour bars each in its colour.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "formats/picture_formats.h"
#include "pictures/dng_file.h"
#include "sim/test_pattern.h"
#include "support/raw_readers.h"
#include "support/temp_dir.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 256, kHeight = 64;

fs::path writeDng(const fs::path& dir, const std::string& name, const pictures::RawPicture& picture,
                  const pictures::DngOptions& options = {}) {
  const pictures::DngFile dng = pictures::makeDng(picture, options);
  EXPECT_TRUE(dng.ok()) << dng.error;
  const fs::path path = dir / name;
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement and the
  // whole file is on disk before dcraw, libraw or exiftool open the returned path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(dng.bytes.data()),
                                              std::streamsize(dng.bytes.size()));
  return path;
}

// A picture of random samples in a FORMAT's layout, and its samples as
// the FORMAT defines them (10-bit: the low 10 bits; DPCM: decoded).
struct RandomPicture {
  // The picture in the FORMAT's own layout, as makeDng takes it.
  std::vector<uint8_t> bytes;
  // One value per pixel, row by row: what a DNG reader has to give back for this picture.
  std::vector<uint16_t> samples;
};

// The layout decides how bytes relate to samples: Bayer8 is one byte per sample, Bayer10 two
// little-endian bytes per sample, and any other layout is taken as DPCM with one byte per sample.
// The seed makes each picture repeat from run to run.
RandomPicture randomPicture(const formats::PictureFormat& format, uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  RandomPicture p;
  // The count is widened to size_t before multiplying, so indices stay in range for the widest
  // sizes used, such as 8192x3.
  const size_t count = size_t(width) * height;
  p.samples.resize(count);
  if (format.layout == formats::PixelLayout::Bayer8) {
    for (size_t i = 0; i < count; ++i) p.samples[i] = uint16_t(random() & 0xFF);
    // Every sample is below 256 here, so copying each one into a byte loses nothing.
    p.bytes.assign(p.samples.begin(), p.samples.end());
  } else if (format.layout == formats::PixelLayout::Bayer10) {
    p.bytes.resize(2 * count);
    for (size_t i = 0; i < count; ++i) {
      // The upper 6 bits are set now and then: they are not the sample's.
      const uint16_t word = uint16_t(random() & (i % 7 == 0 ? 0xFFFF : 0x3FF));
      // The low byte comes first.
      p.bytes[2 * i] = uint8_t(word), p.bytes[2 * i + 1] = uint8_t(word >> 8);
      p.samples[i] = word & 0x3FF;
    }
  } else {
    // A sensor's DPCM lines of random samples, and what they decode to.
    p.bytes.resize(count);
    // The row buffer is reused for each line. Each line is encoded straight into its place in
    // bytes, width bytes per row, and then decoded from those same bytes, so samples hold what the
    // decoder yields and not the random inputs.
    std::vector<uint16_t> line(width);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint16_t& v : line) v = uint16_t(random() & 0x3FF);
      sim::encodeDpcmLine(line.data(), width, p.bytes.data() + size_t(y) * width);
      formats::decodeDpcmLine(p.bytes.data() + size_t(y) * width, width, p.samples.data() + size_t(y) * width);
    }
  }
  return p;
}

// Every FORMAT in the table whose Bayer order is not None, as pointers into the table that
// pictureFormats returns.
std::vector<const formats::PictureFormat*> bayerFormats() {
  std::vector<const formats::PictureFormat*> found;
  for (const formats::PictureFormat& f : formats::pictureFormats())
    if (f.order != formats::BayerOrder::None) found.push_back(&f);
  return found;
}

// The Bayer order as the FORMAT's name spells it ("SGRBG10": GRBG).
std::string orderOf(const formats::PictureFormat& format) { return std::string(format.name.substr(1, 4)); }

// DNG's CFAPattern of an order: 0 red, 1 green, 2 blue.
std::string cfaPattern(const std::string& order) {
  // Each letter maps to a number, and the numbers are joined by single spaces: "GRBG" gives "1 0 2
  // 1". Any letter other than R or G counts as blue.
  std::string pattern;
  for (char c : order) pattern += std::string(pattern.empty() ? "" : " ") + (c == 'R' ? "0" : c == 'G' ? "1" : "2");
  return pattern;
}

// SetUp asserts that each outside program is on the PATH, so a missing tool stops the test before
// it writes any file.
class DngFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"dcraw", "unprocessed_raw", "exiftool"})
      ASSERT_EQ(test::runCommand(std::string("command -v ") + program + " >/dev/null").status, 0)
          << program << " is missing: ./dev.sh installs it";
  }
  // A temporary directory for the DNG files that each test writes.
  test::TempDir dir_;
};

TEST_F(DngFileTest, RawValuesReadByDcrawAndLibrawAreThePicturesSamples) {
  for (const formats::PictureFormat* format : bayerFormats()) {
    SCOPED_TRACE(std::string(format->name));
    // Seeding with the FORMAT number gives each FORMAT a different random picture.
    const RandomPicture picture = randomPicture(*format, kWidth, kHeight, format->number);
    const fs::path file = writeDng(dir_.path(), std::string(format->name) + ".dng",
                                   {picture.bytes, format->number, kWidth, kHeight});
    // Both readers read the same file, and each must match the width, the height and every sample.
    const test::PnmPicture dcraw = test::dcrawRawValues(file), libraw = test::librawRawValues(file);
    for (const test::PnmPicture* read : {&dcraw, &libraw}) {
      ASSERT_EQ(read->width, kWidth);
      ASSERT_EQ(read->height, kHeight);
      EXPECT_TRUE(read->samples == picture.samples) << (read == &dcraw ? "dcraw" : "libraw") << " reads other values";
    }
  }
}

TEST_F(DngFileTest, TagsGiveTheCfaPatternLevelsAndThePicturesData) {
  for (const formats::PictureFormat* format : bayerFormats()) {
    SCOPED_TRACE(std::string(format->name));
    // Every FORMAT writes to the same name, tags.dng, so each pass overwrites the file of the one
    // before it.
    const RandomPicture picture = randomPicture(*format, kWidth, kHeight, 7);
    pictures::DngOptions options;
    options.blackLevel = 64;
    options.sensor = "IMX219";
    options.description = R"({"sequence":12,"step":"stream"})";
    options.dateTime = "2026:12:17 21:26:48";
    options.imageNumber = 12;
    options.software = "varlo test";
    const fs::path file =
        writeDng(dir_.path(), "tags.dng", {picture.bytes, format->number, kWidth, kHeight}, options);
    const nlohmann::json tags = test::exiftoolTags(file);
    ASSERT_TRUE(tags.is_object());
    const std::string order = orderOf(*format);
    EXPECT_EQ(tags["CFAPattern2"], cfaPattern(order));
    // dcraw prints the 2x2 pattern as two rows split by a slash: "GRBG" gives "GR/BG".
    EXPECT_EQ(test::dcrawFilterPattern(file), order.substr(0, 2) + "/" + order.substr(2));
    EXPECT_EQ(tags["CFARepeatPatternDim"], "2 2");
    EXPECT_EQ(tags["SubfileType"], 0);
    EXPECT_EQ(tags["PhotometricInterpretation"], 32803);
    // Samples wider than 8 bits are stored in 16-bit words, so BitsPerSample is 16 while
    // WhiteLevel stays at the 10-bit maximum of 1023.
    EXPECT_EQ(tags["BitsPerSample"], format->bitsPerSample == 8 ? 8 : 16);
    EXPECT_EQ(tags["WhiteLevel"], format->bitsPerSample == 8 ? 255 : 1023);
    EXPECT_EQ(tags["BlackLevel"], 64);
    EXPECT_EQ(tags["DNGVersion"], "1 4 0 0");
    // The model is a fixed prefix followed by options.sensor.
    EXPECT_EQ(tags["UniqueCameraModel"], "Varlo H6W2 IMX219");
    EXPECT_EQ(tags["Model"], "Varlo H6W2 IMX219");
    EXPECT_EQ(tags["AsShotNeutral"], "1 1 1");
    EXPECT_TRUE(tags.contains("ColorMatrix1"));
    EXPECT_EQ(tags["ImageDescription"], options.description);
    EXPECT_EQ(tags["ModifyDate"], options.dateTime);
    EXPECT_EQ(tags["ImageNumber"], 12);
    EXPECT_EQ(tags["Software"], "varlo test");
  }
}

TEST_F(DngFileTest, ColourBarsDevelopEachInItsColourForEveryBayerOrder) {
  for (const formats::PictureFormat* format : bayerFormats()) {
    SCOPED_TRACE(std::string(format->name));
    const std::vector<uint8_t> bars = sim::makeTestPattern(kWidth, kHeight, format->number, 1);
    const fs::path file = writeDng(dir_.path(), "bars.dng", {bars, format->number, kWidth, kHeight});
    const test::PnmPicture developed = test::dcrawDeveloped(file);
    ASSERT_EQ(developed.channels, 3u);
    ASSERT_EQ(developed.width, kWidth);
    for (unsigned bar = 0; bar < 8; ++bar) {
      const sim::BarColour& colour = sim::barColour(bar);
      // The test samples the middle of bar b. With kWidth 256, x is (2b+1)*256/16 = 16(2b+1), so
      // bar 0 is at x 16 and bar 7 at x 240, and y is the middle row, 32.
      const uint32_t x = (2 * bar + 1) * kWidth / 16, y = kHeight / 2;
      // Each channel is on (above half of full scale) where the bar's is.
      const uint8_t expected[3] = {colour.r, colour.g, colour.b};
      // The developed picture is 16-bit and the bar colours are 8-bit, so each side is compared
      // with half of its own scale, 32768 and 128. Only on or off is checked, because developing
      // changes the exact values.
      for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(developed.at(x, y, c) > 32768, expected[c] > 128)
            << "bar " << bar << " channel " << "RGB"[c] << " is " << developed.at(x, y, c);
    }
  }
}

TEST_F(DngFileTest, PicturesThatAreNoBayerPictureOfTheirSizeAreRefused) {
  const std::vector<uint8_t> yuv = sim::makeTestPattern(kWidth, kHeight, 15, 1);
  // The bytes of FORMAT 5 take two bytes per pixel, 256*64*2 = 32768. Read as FORMAT 1 with one
  // byte per pixel, the picture needs only 16384, which is the size case below.
  const std::vector<uint8_t> bayer10 = sim::makeTestPattern(kWidth, kHeight, 5, 1);
  struct Case {
    pictures::RawPicture picture;
    uint32_t blackLevel;
    std::string error;
  };
  const Case cases[] = {
      {{yuv, 15, kWidth, kHeight}, 0, "FORMAT 15 UYVY is not a Bayer FORMAT; a DNG holds Bayer pictures"},
      {{bayer10, 1, kWidth, kHeight}, 0, "the picture has 32768 bytes, 256x64 in FORMAT 1 SBGGR8 needs 16384"},
      {{bayer10, 42, kWidth, kHeight}, 0, "FORMAT 42 has no picture layout"},
      {{bayer10, 5, kWidth, kHeight}, 1023, "black level 1023 is not below the white level 1023 of FORMAT 5 SGRBG10"},
  };
  // For each case, makeDng and the piece-by-piece writeDng must return the same error text, and
  // writeDng must never call its sink.
  for (const Case& c : cases) {
    pictures::DngOptions options;
    options.blackLevel = c.blackLevel;
    const pictures::DngFile dng = pictures::makeDng(c.picture, options);
    EXPECT_EQ(dng.error, c.error);
    EXPECT_TRUE(dng.bytes.empty());
    bool wrote = false;
    // The sink records that it ran and returns an empty string, which counts as success.
    EXPECT_EQ(pictures::writeDng(c.picture, options, [&](std::span<const uint8_t>) { return (wrote = true, ""); }),
              c.error);
    EXPECT_FALSE(wrote);
  }
}

// The file written in pieces (varlo grab's DNG files) is makeDng()'s byte
// for byte, for every Bayer FORMAT, sizes whose lines fill several blocks
// and a last one part full, and all the tags; a failing piece stops it.
TEST(DngPiecesTest, WrittenInPiecesIsMakeDngsFileByteForByte) {
  struct Size {
    uint32_t width, height;
  };
  // The sizes mix wide lines, 2592 and 8192, with the one the other tests use and a tiny 6x2
  // picture.
  const Size sizes[] = {{2592, 120}, {kWidth, kHeight}, {6, 2}, {8192, 3}};
  pictures::DngOptions options;
  options.blackLevel = 16;
  options.sensor = "IMX219";
  options.description = R"({"sequence":3,"step":"Front camera~01","serial":"\u00e9"})";
  options.dateTime = "2026:12:17 21:26:48";
  options.imageNumber = 3;
  options.software = "varlo test";
  for (const formats::PictureFormat* format : bayerFormats()) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(format->name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
      // Each size seeds its own random picture from its height.
      const RandomPicture picture = randomPicture(*format, size.width, size.height, size.height);
      const pictures::RawPicture raw{picture.bytes, format->number, size.width, size.height};
      const pictures::DngFile whole = pictures::makeDng(raw, options);
      ASSERT_TRUE(whole.ok()) << whole.error;
      std::vector<uint8_t> pieces;
      size_t calls = 0;
      const std::string error = pictures::writeDng(raw, options, [&](std::span<const uint8_t> bytes) {
        ++calls;
        pieces.insert(pieces.end(), bytes.begin(), bytes.end());
        return std::string();
      });
      ASSERT_EQ(error, "");
      // At least two calls to the sink show that the file really came in more than one piece.
      EXPECT_GE(calls, 2u);
      ASSERT_EQ(pieces.size(), whole.bytes.size());
      EXPECT_TRUE(pieces == whole.bytes) << "the files differ";
      // The sink's error ends the file where it failed.
      calls = 0;
      // The sink fails on its second call. writeDng returns that text unchanged and makes no
      // further call, so calls stays at 2.
      EXPECT_EQ(pictures::writeDng(raw, options,
                                   [&](std::span<const uint8_t>) { return ++calls == 2 ? "disk full" : ""; }),
                "disk full");
      EXPECT_EQ(calls, 2u);
    }
  }
}

}  // namespace
}  // namespace varlo
