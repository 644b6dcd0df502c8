// The board's test pattern: byte layouts per FORMAT family, the DPCM coder,
// the trailer and its CRC, and the verifier.
#include "sim/test_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace varlo::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Bitwise CRC-32, the reference for the table-driven one.
uint32_t referenceCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

uint32_t be32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

TEST(TestPatternTest, BytesPerPixelOfEveryFormat) {
  const uint32_t expected[17] = {0, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2};
  for (uint32_t format = 0; format <= 16; ++format) EXPECT_EQ(bytesPerPixel(format), expected[format]) << format;
  EXPECT_EQ(bytesPerPixel(17), 0u);
  EXPECT_EQ(bytesPerPixel(0xFFFFFFFF), 0u);
  EXPECT_EQ(frameByteCount(1920, 1080, 5), 1920u * 1080 * 2);
  EXPECT_EQ(frameByteCount(65535, 65535, 13), 65535ull * 65535 * 2);  // no 32-bit overflow
  EXPECT_TRUE(makeTestPattern(16, 2, 0, 1).empty());
  EXPECT_TRUE(makeTestPattern(0, 2, 1, 1).empty());
  EXPECT_TRUE(makeTestPattern(16, 0, 1, 1).empty());
}

// The bars' RGB follow from their YUV by the host's BT.601 conversion.
TEST(TestPatternTest, BarColoursFromTheirYuv) {
  const BarColour expected[8] = {
      {235, 128, 128, 255, 255, 255}, {210, 16, 146, 255, 255, 0}, {169, 166, 16, 0, 254, 255},
      {144, 54, 34, 0, 254, 0},       {107, 202, 222, 255, 1, 255}, {82, 90, 240, 255, 1, 0},
      {41, 240, 110, 0, 0, 255},      {16, 128, 128, 0, 0, 0}};
  for (unsigned bar = 0; bar < 8; ++bar) {
    const BarColour& c = barColour(bar);
    EXPECT_EQ(Bytes({c.y, c.u, c.v, c.r, c.g, c.b}),
              Bytes({expected[bar].y, expected[bar].u, expected[bar].v, expected[bar].r, expected[bar].g,
                     expected[bar].b}))
        << "bar " << bar;
  }
  EXPECT_EQ(barOf(0, 1920), 0u);
  EXPECT_EQ(barOf(239, 1920), 0u);
  EXPECT_EQ(barOf(240, 1920), 1u);
  EXPECT_EQ(barOf(1919, 1920), 7u);
  EXPECT_EQ(barOf(2, 3), 5u);
}

// Tiny frames, two lines, byte for byte. Line 0 is all bars; the trailer
// starts line 1, whose bytes after it are bars again.
struct LayoutCase {
  const char* name;
  uint32_t width, format;
  Bytes line0;
  Bytes line1Tail;  // the bytes of line 1 after the 12 trailer bytes
};

class TinyFrameLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TinyFrameLayout, BytesAsDocumented) {
  const LayoutCase& c = GetParam();
  const Bytes frame = makeTestPattern(c.width, 2, c.format, 0x01020304);
  const size_t line = c.line0.size();
  ASSERT_EQ(frame.size(), 2 * line);
  EXPECT_EQ(slice(frame, 0, line), c.line0);
  ASSERT_EQ(trailerOffset(c.width, 2, c.format), line);
  EXPECT_EQ(slice(frame, line, line + 8), Bytes({'V', 'T', 'P', '1', 1, 2, 3, 4}));
  Bytes withoutCrc = slice(frame, 0, line + 8);
  withoutCrc.insert(withoutCrc.end(), frame.begin() + long(line + 12), frame.end());
  EXPECT_EQ(be32At(frame, line + 8), referenceCrc(withoutCrc.data(), withoutCrc.size()));
  EXPECT_EQ(slice(frame, line + 12, frame.size()), c.line1Tail);
  EXPECT_EQ(verifyTestPattern(frame, c.width, 2, c.format), 0x01020304u);
}

// Two pixels per bar at width 16, one at width 8. Bar RGB: W 255,255,255
// Y 255,255,0 C 0,254,255 G 0,254,0 M 255,1,255 R 255,1,0 B 0,0,255 K 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, TinyFrameLayout,
    ::testing::Values(
        // BGGR: line 0 B G, line 1 G R.
        LayoutCase{"Bayer8BGGR", 16, 1, {255, 255, 0, 255, 255, 254, 0, 254, 255, 1, 0, 1, 255, 0, 0, 0},
                   {0, 0, 0, 0}},
        // RGGB: line 0 R G, line 1 G B.
        LayoutCase{"Bayer8RGGB", 16, 4, {255, 255, 255, 255, 0, 254, 0, 254, 255, 1, 255, 1, 0, 0, 0, 0},
                   {0, 255, 0, 0}},
        // GRBG 10-bit: v << 2 | v >> 6 little-endian (255: 3FF, 254: 3FB, 1: 004).
        LayoutCase{"Bayer10GRBG", 16, 5,
                   {0xFF, 3, 0xFF, 3, 0xFF, 3, 0xFF, 3, 0xFB, 3, 0, 0, 0xFB, 3, 0, 0,
                    4, 0, 0xFF, 3, 4, 0, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0, 0},
                   // line 1 is B G; from pixel 6 on: 0 254 255 1 0 1 255 0 0 0
                   {0, 0, 0xFB, 3, 0xFF, 3, 4, 0, 0, 0, 4, 0, 0xFF, 3, 0, 0, 0, 0, 0, 0}},
        // GRBG DPCM: samples G R 1023 1023 1023 1023 1019 0 1019 0 4 1023 4 1023 0 0 0 0.
        LayoutCase{"DpcmGRBG", 16, 9,
                   {0xFF, 0xFF, 0x03, 0x03, 0x24, 0x80, 0x00, 0x24, 0x80, 0xFF, 0x00, 0x03, 0x24, 0x80, 0x00, 0x24},
                   // line 1 (B G) coded on its own: ... 1023 0 0 0 at pixels 12..15
                   {0xFF, 0x24, 0x80, 0x00}},
        LayoutCase{"Rgb565BigEndian", 8, 13,
                   {0xFF, 0xFF, 0xFF, 0xE0, 0x07, 0xFF, 0x07, 0xE0, 0xF8, 0x1F, 0xF8, 0x00, 0x00, 0x1F, 0x00, 0x00},
                   {0x00, 0x1F, 0x00, 0x00}},
        LayoutCase{"Rgb565LittleEndian", 8, 14,
                   {0xFF, 0xFF, 0xE0, 0xFF, 0xFF, 0x07, 0xE0, 0x07, 0x1F, 0xF8, 0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00},
                   {0x1F, 0x00, 0x00, 0x00}},
        // A pixel pair carries the chroma of its left pixel.
        LayoutCase{"Uyvy", 8, 15,
                   {128, 235, 128, 210, 166, 169, 16, 144, 202, 107, 222, 82, 240, 41, 110, 16},
                   {240, 41, 110, 16}},
        LayoutCase{"Yuyv", 8, 16,
                   {235, 128, 210, 128, 169, 166, 144, 16, 107, 202, 82, 222, 41, 240, 16, 110},
                   {41, 240, 16, 110}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestPatternTest, OddWidthsAndSmallFrames) {
  // Width 9: bars 0 0 1 2 3 4 5 6 7; pixel 8 is unpaired and carries U.
  const Bytes uyvy = makeTestPattern(9, 2, 15, 0);
  ASSERT_EQ(uyvy.size(), 36u);
  EXPECT_EQ(slice(uyvy, 0, 18), Bytes({128, 235, 128, 235, 16, 210, 146, 169, 54, 144, 34, 107, 90, 82, 240, 41, 128, 16}));
  // A last line under 12 bytes: the trailer takes the frame's last 12 bytes.
  EXPECT_EQ(trailerOffset(5, 3, 1), 3u);
  EXPECT_EQ(verifyTestPattern(makeTestPattern(5, 3, 1, 9), 5, 3, 1), 9u);
  // Below 12 bytes there is no trailer, and no counter to give.
  EXPECT_EQ(trailerOffset(5, 2, 1), std::nullopt);
  const Bytes tiny = makeTestPattern(5, 2, 1, 7);
  EXPECT_EQ(tiny, Bytes({255, 255, 0, 1, 255, 255, 255, 254, 255, 0}));
  EXPECT_EQ(verifyTestPattern(tiny, 5, 2, 1), 0u);
}

TEST(TestPatternTest, DpcmCodesEveryRangeAndDecodesBack) {
  // Differences to the decoded sample two to the left: +20, -40, +51, -80,
  // +90, then jumps beyond 127 coded as PCM, then +1 and -1.
  const uint16_t samples[12] = {400, 800, 420, 760, 471, 680, 560, 900, 300, 100, 301, 99};
  uint8_t codes[12];
  encodeDpcmLine(samples, 12, codes);
  EXPECT_EQ(Bytes(codes, codes + 12),
            Bytes({0x64, 0xC8, 0x14, 0x54, 0x49, 0x74, 0x66, 0xF0, 0xA5, 0x8C, 0x01, 0x21}));
  uint16_t decoded[12];
  decodeDpcmLine(codes, 12, decoded);
  const uint16_t expected[12] = {400, 800, 420, 760, 470, 680, 558, 900, 300, 100, 301, 99};
  EXPECT_EQ(std::vector<uint16_t>(decoded, decoded + 12), std::vector<uint16_t>(expected, expected + 12));

  // The decoder clamps to 0..1023.
  const uint8_t high[3] = {0xFF, 0x00, 0x1F}, low[3] = {0x00, 0x00, 0x3F};
  decodeDpcmLine(high, 3, decoded);
  EXPECT_EQ(decoded[2], 1023);
  decodeDpcmLine(low, 3, decoded);
  EXPECT_EQ(decoded[2], 0);
}

TEST(TestPatternTest, CrcMatchesTheStandardAndTheBitwiseForm) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
  Bytes data(1000 + 7);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  EXPECT_EQ(crc32(data), referenceCrc(data.data(), data.size()));
  // Chained over two parts as over the whole.
  EXPECT_EQ(crc32(std::span(data).subspan(333), crc32(std::span(data).subspan(0, 333))), crc32(data));
}

TEST(TestPatternTest, VerifierTakesTheExactPatternOnly) {
  for (uint32_t format : {1u, 6u, 11u, 14u, 16u}) {
    SCOPED_TRACE(format);
    Bytes frame = makeTestPattern(64, 6, format, 77);
    ASSERT_EQ(verifyTestPattern(frame, 64, 6, format), 77u);
    const size_t trailer = *trailerOffset(64, 6, format);
    // A flipped bit in a bar, the magic, the counter, the CRC or the last byte.
    for (size_t at : {size_t(0), size_t(70), trailer, trailer + 5, trailer + 11, frame.size() - 1}) {
      frame[at] ^= 0x10;
      EXPECT_EQ(verifyTestPattern(frame, 64, 6, format), std::nullopt) << "byte " << at;
      frame[at] ^= 0x10;
    }
    EXPECT_EQ(verifyTestPattern(std::span(frame).subspan(1), 64, 6, format), std::nullopt);
    EXPECT_EQ(verifyTestPattern(frame, 32, 12, format), std::nullopt);  // same size, other shape
  }
}

TEST(TestPatternTest, ReusedBufferGivesTheSameFrame) {
  Bytes buffer;
  ASSERT_TRUE(writeTestPattern(1920, 1080, 5, 1, buffer));
  const uint8_t* storage = buffer.data();
  ASSERT_TRUE(writeTestPattern(1920, 1080, 16, 2, buffer));  // the same size
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(buffer, makeTestPattern(1920, 1080, 16, 2));
  EXPECT_EQ(verifyTestPattern(buffer, 1920, 1080, 16), 2u);
  ASSERT_TRUE(writeTestPattern(640, 480, 1, 3, buffer));
  EXPECT_EQ(buffer.size(), 640u * 480);
  EXPECT_EQ(verifyTestPattern(buffer, 640, 480, 1), 3u);
}


TEST(TestPatternTest, PatternFramesMatchThePatternPaddedToBlocks) {
  struct Case {
    uint32_t width, height, format;
    size_t block;
    size_t held;  // frames held by the sender while the next ones are made
  };
  // Shapes change between frames, and frames are held or let go; buffers
  // come back with the bars of another shape or of none.
  const Case cases[] = {{64, 6, 5, 16384, 0}, {64, 6, 5, 16384, 0}, {64, 6, 5, 16384, 3}, {2, 2, 1, 16384, 1},
                        {3, 1, 1, 1, 0},      {320, 240, 9, 4096, 2}, {64, 6, 16, 16384, 0}, {64, 6, 5, 16384, 0},
                        {1, 1, 14, 16, 0}};
  PatternFrames frames;
  std::vector<std::pair<PatternFrames::Frame, Bytes>> held;
  uint32_t counter = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " + std::to_string(c.format));
    for (size_t i = 0; i <= c.held; ++i, counter += 1000) {
      PatternFrames::Frame frame = frames.next(c.width, c.height, c.format, counter, c.block);
      ASSERT_TRUE(frame);
      Bytes expected = makeTestPattern(c.width, c.height, c.format, counter);
      expected.resize((expected.size() + c.block - 1) / c.block * c.block, 0);
      EXPECT_EQ(*frame, expected);
      if (i < c.held) held.emplace_back(frame, expected);
    }
    // What a sender still holds stays as it was made.
    for (const auto& [frame, expected] : held) EXPECT_EQ(*frame, expected);
    held.clear();
  }
  EXPECT_FALSE(frames.next(64, 6, 99, 1, 16384));
  EXPECT_FALSE(frames.next(0, 6, 5, 1, 16384));
  PatternFrames::Frame last = frames.next(64, 6, 5, 0xFFFFFFFF, 16384);
  EXPECT_EQ(verifyTestPattern(std::span(*last).first(64 * 6 * 2), 64, 6, 5), 0xFFFFFFFFu);
}
}  // namespace
}  // namespace varlo::sim
