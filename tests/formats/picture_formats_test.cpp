// The picture FORMAT table: every FORMAT's facts, names both ways, and the
// DPCM decoder.
#include "formats/picture_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace varlo::formats {
namespace {

using K = PictureKind;
using O = BayerOrder;
using L = PixelLayout;

struct Facts {
  std::uint32_t number;
  const char* name;
  const char* templateName;
  PictureKind kind;
  BayerOrder order;
  int bits, bytes;
  PixelLayout layout;
};

// Written out on their own, not copied from the table: names as libcamera
// writes them, template names as the step templates list them.
const Facts kExpected[] = {
    {1, "SBGGR8", "FMT_SBGGR8_1X8", K::Bayer, O::Bggr, 8, 1, L::Bayer8},
    {2, "SGBRG8", "FMT_SGBRG8_1X8", K::Bayer, O::Gbrg, 8, 1, L::Bayer8},
    {3, "SGRBG8", "FMT_SGRBG8_1X8", K::Bayer, O::Grbg, 8, 1, L::Bayer8},
    {4, "SRGGB8", "FMT_SRGGB8_1X8", K::Bayer, O::Rggb, 8, 1, L::Bayer8},
    {5, "SGRBG10", "FMT_SGRBG10_1X10", K::Bayer, O::Grbg, 10, 2, L::Bayer10},
    {6, "SRGGB10", "FMT_SRGGB10_1X10", K::Bayer, O::Rggb, 10, 2, L::Bayer10},
    {7, "SBGGR10", "FMT_SBGGR10_1X10", K::Bayer, O::Bggr, 10, 2, L::Bayer10},
    {8, "SGBRG10", "FMT_SGBRG10_1X10", K::Bayer, O::Gbrg, 10, 2, L::Bayer10},
    {9, "SGRBG10_DPCM8", "FMT_SGRBG10_DPCM8_1X8", K::BayerDpcm, O::Grbg, 10, 1, L::BayerDpcm8},
    {10, "SRGGB10_DPCM8", "FMT_SRGGB10_DPCM8_1X8", K::BayerDpcm, O::Rggb, 10, 1, L::BayerDpcm8},
    {11, "SBGGR10_DPCM8", "FMT_SBGGR10_DPCM8_1X8", K::BayerDpcm, O::Bggr, 10, 1, L::BayerDpcm8},
    {12, "SGBRG10_DPCM8", "FMT_SGBRG10_DPCM8_1X8", K::BayerDpcm, O::Gbrg, 10, 1, L::BayerDpcm8},
    {13, "RGB565_BE", "FMT_RGB565_2X8_BE", K::Rgb565, O::None, 6, 2, L::Rgb565Be},
    {14, "RGB565", "FMT_RGB565_2X8_LE", K::Rgb565, O::None, 6, 2, L::Rgb565Le},
    {15, "UYVY", "FMT_UYVY8_1X16", K::Yuv422, O::None, 8, 2, L::Uyvy},
    {16, "YUYV", "FMT_YUYV8_1X16", K::Yuv422, O::None, 8, 2, L::Yuyv},
};

TEST(PictureFormatTable, EveryFormatHasItsFacts) {
  ASSERT_EQ(pictureFormats().size(), std::size(kExpected));
  for (const Facts& e : kExpected) {
    SCOPED_TRACE("FORMAT " + std::to_string(e.number));
    const PictureFormat* f = findPictureFormat(e.number);
    ASSERT_NE(f, nullptr);
    // The table is indexed from zero, so FORMAT n sits at index n - 1; FORMAT 1 is element 0.
    EXPECT_EQ(f, &pictureFormats()[e.number - 1]);  // the table is in number order
    EXPECT_EQ(f->number, e.number);
    EXPECT_EQ(f->name, e.name);
    EXPECT_EQ(f->templateName, e.templateName);
    EXPECT_EQ(f->kind, e.kind);
    EXPECT_EQ(f->order, e.order);
    EXPECT_EQ(f->bitsPerSample, e.bits);
    EXPECT_EQ(f->bytesPerPixel, e.bytes);
    EXPECT_EQ(f->layout, e.layout);
    EXPECT_EQ(bytesPerPixel(e.number), std::uint32_t(e.bytes));
    EXPECT_EQ(pictureFormatName(e.number), e.name);
    // A known FORMAT is described as its number and name, for example "FORMAT 5 SGRBG10".
    EXPECT_EQ(describePictureFormat(e.number), "FORMAT " + std::to_string(e.number) + " " + e.name);
    // The Bayer order is also the one in both names.
    const char* orders[] = {"", "BGGR", "GBRG", "GRBG", "RGGB"};
    if (e.order != O::None) {
      EXPECT_NE(std::string(e.name).find(orders[int(e.order)]), std::string::npos);
      EXPECT_NE(std::string(e.templateName).find(orders[int(e.order)]), std::string::npos);
    }
  }
}

TEST(PictureFormatTable, FormatsWithoutLayoutHaveNothing) {
  // The values cover zero, a negative number, numbers past the table, 2^32 - 1, and 2^32 + 1,
  // which must not be cut down to FORMAT 1. findPictureFormat and pictureFormatName take 32-bit
  // unsigned numbers, so only values in that range reach them.
  for (std::int64_t n : {0LL, -1LL, 17LL, 42LL, 0xFFFFFFFFLL, 0x100000001LL}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bytesPerPixel(n), 0u);
    if (n >= 0 && n <= 0xFFFFFFFF) {
      EXPECT_EQ(findPictureFormat(std::uint32_t(n)), nullptr);
      EXPECT_TRUE(pictureFormatName(std::uint32_t(n)).empty());
    }
    // An unknown FORMAT is described by its number alone, with no name after it.
    EXPECT_EQ(describePictureFormat(n), "FORMAT " + std::to_string(n));
  }
}

// Bytes per pixel of every FORMAT, as getStepIdPicFormatInfo gives them.
TEST(PictureBytesPerPixel, EveryFormat) {
  for (int32_t format = -1; format <= 18; ++format) {
    // The expected bytes per pixel are 1 for 8-bit Bayer (1 to 4) and DPCM (9 to 12). They are 2
    // for 10-bit Bayer (5 to 8), RGB565 and YUV 4:2:2 (13 to 16). Every other number gets 0.
    const int32_t expected = (format >= 1 && format <= 4) || (format >= 9 && format <= 12) ? 1
                             : (format >= 5 && format <= 8) || (format >= 13 && format <= 16) ? 2
                                                                                              : 0;
    EXPECT_EQ(int32_t(bytesPerPixel(format)), expected) << format;
  }
}

TEST(PictureFormatNames, EveryNameAndNumberRoundTrips) {
  for (const PictureFormat& f : pictureFormats()) {
    SCOPED_TRACE(std::string(f.name));
    std::string lower(f.name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
    // Five spellings must all parse: the name, the name in lower case, the template name, the
    // template name without its four-character "FMT_" prefix, and the decimal number.
    for (const std::string& text : {std::string(f.name), lower, std::string(f.templateName),
                                    std::string(f.templateName.substr(4)), std::to_string(f.number)})
      EXPECT_EQ(parsePictureFormat(text), f.number) << text;
    EXPECT_EQ(pictureFormatName(*parsePictureFormat(f.name)), f.name);
  }
}

TEST(PictureFormatNames, OtherTextsNameNoFormat) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> format;
  };
  // A leading zero is allowed ("05"). Hex, a sign, surrounding blanks, a bare prefix and a cut-off
  // name are all rejected. "4294967301" is 2^32 + 5.
  const Case cases[] = {
      {"rgb565_le", 14}, {"Rgb565_Be", 13}, {"fmt_sgrbg10_1x10", 5}, {"05", 5}, {"16", 16},
      {"", {}},          {"0", {}},         {"17", {}},              {"-5", {}}, {"0x5", {}},
      {" SGRBG10", {}},  {"SGRBG10 ", {}},  {"SGRBG", {}},           {"SGRBG10_DPCM", {}},
      {"FMT_", {}},      {"4294967301", {}},  // 2^32 + 5 must not wrap to 5
  };
  for (const Case& c : cases) EXPECT_EQ(parsePictureFormat(c.text), c.format) << '"' << c.text << '"';
}

// The decoding rule in its plainest form, the reference for the table-driven decoder.
std::vector<std::uint16_t> referenceDecode(const std::vector<std::uint8_t>& codes) {
  std::vector<std::uint16_t> out(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    int value;
    // The first two samples have no same-colour neighbour, so they are plain 8-bit values shifted
    // up: 0xFF gives 1020.
    if (i < 2) {
      value = code << 2;
    } else {
      // The predictor is the decoded sample two places back, so even and odd columns form two
      // separate chains.
      const int pred = out[i - 2];
      // From 0x80 up, the code is a 7-bit absolute value: 0x9F gives 31 * 8 + 4 = 252.
      if (code >= 0x80) value = (code & 0x7F) * 8 + 4;
      else if (code >= 0x60) value = pred + ((code & 0x10) ? -1 : 1) * (64 + 4 * (code & 0x0F));
      else if (code >= 0x40) value = pred + ((code & 0x10) ? -1 : 1) * (32 + 2 * (code & 0x0F));
      else value = pred + ((code & 0x20) ? -1 : 1) * (code & 0x1F);
    }
    // The clamp comes before the store, so the next sample in this chain predicts from the clamped
    // value. For example, 1020 + 31 stores 1023.
    out[i] = std::uint16_t(std::clamp(value, 0, 1023));
  }
  return out;
}

TEST(DpcmDecoder, KnownLines) {
  struct Line {
    const char* why;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint16_t> samples;
  };
  const Line lines[] = {
      {"empty", {}, {}},
      {"one pixel: PCM", {0xFF}, {1020}},
      {"two pixels: both PCM, whatever the code", {0x80, 0x3F}, {512, 252}},
      // Two chains: even columns from 400, odd columns from 800.
      {"every range up and down, odd length",
       {0x64, 0xC8, 0x14, 0x34, 0x4F, 0x5F, 0x60, 0x7F, 0x9F, 0x80, 0x21},
       {400, 800, 420, 780, 482, 718, 546, 594, 252, 4, 251}},
      {"clamped at both ends, then predicted from the clamped value",
       {0xFF, 0x00, 0x1F, 0x3F, 0x6F, 0x1F, 0x3F},
       {1020, 0, 1023, 0, 1023, 31, 992}},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.why);
    // The reference is checked against the hand-worked values first, so a wrong rule fails here
    // and not against the decoders.
    ASSERT_EQ(referenceDecode(l.codes), l.samples);  // the hand-worked values follow the rule
    // The output buffers are prefilled with values no decode produces at those places, so any
    // element the decoders leave unwritten fails the comparison.
    std::vector<std::uint16_t> samples(l.codes.size(), 0xFFFF);
    std::vector<std::uint8_t> top8(l.codes.size(), 0xAA);
    decodeDpcmLine(l.codes.data(), l.codes.size(), samples.data());
    decodeDpcmLineTop8(l.codes.data(), l.codes.size(), top8.data());
    EXPECT_EQ(samples, l.samples);
    // The 8-bit decoder must give the top 8 of the 10 bits: 1020 >> 2 is 255.
    for (std::size_t x = 0; x < top8.size(); ++x) EXPECT_EQ(top8[x], l.samples[x] >> 2) << x;
  }
}

// Every code after every predictor range, in both chains, against the rule.
TEST(DpcmDecoder, EveryCodeFollowsTheRule) {
  std::vector<std::uint8_t> codes;
  for (int first : {0x00, 0x7F, 0xFF})
    for (int code = 0; code < 256; ++code) {
      // Each pair puts one of the 256 codes in the odd chain, after the previous code's result.
      // The even chain meanwhile repeats 0x00, 0x7F or 0xFF.
      codes.push_back(std::uint8_t(first));
      codes.push_back(std::uint8_t(code));
    }
  std::uint32_t state = 12345;  // a fixed pseudo-random tail
  for (int i = 0; i < 4001; ++i) {
    // A linear congruential step from a fixed seed keeps every run the same; bits 16 to 23 are
    // taken. The 4001 extra codes make the line length odd.
    state = state * 1103515245u + 12345u;
    codes.push_back(std::uint8_t(state >> 16));
  }
  std::vector<std::uint16_t> samples(codes.size());
  std::vector<std::uint8_t> top8(codes.size());
  decodeDpcmLine(codes.data(), codes.size(), samples.data());
  decodeDpcmLineTop8(codes.data(), codes.size(), top8.data());
  const std::vector<std::uint16_t> expected = referenceDecode(codes);
  EXPECT_EQ(samples, expected);
  // ASSERT stops at the first mismatch instead of reporting thousands of them.
  for (std::size_t x = 0; x < codes.size(); ++x) ASSERT_EQ(top8[x], expected[x] >> 2) << x;
}

}  // namespace
}  // namespace varlo::formats
