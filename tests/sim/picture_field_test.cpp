// The virtual board's fields: levels per kind and Bayer bit depth, the
// noise, the planted pixels at their CFA sites, the frames a board reuses,
// and the texts that choose a field.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pictures/raw_picture.h"
#include "sim/picture_field.h"
#include "sim/test_pattern.h"

namespace varlo {
namespace {

using sim::FieldKind;
using sim::PictureField;
using sim::PixelSite;

// One Bayer FORMAT of each depth, in different orders.
struct Depth {
  uint32_t format;
  uint32_t white;
  bool dpcm;
};
const std::vector<Depth> kDepths{{1, 255, false}, {5, 1023, false}, {9, 1023, true}, {4, 255, false}, {7, 1023, false}};

std::vector<uint16_t> samplesOf(const std::vector<uint8_t>& frame, uint32_t format, uint32_t width, uint32_t height) {
  return pictures::bayerSamples({frame, format, width, height});
}

std::vector<uint16_t> fieldSamples(const PictureField& field, uint32_t width, uint32_t height, uint32_t format,
                                   uint32_t counter = 1) {
  std::vector<uint8_t> frame;
  EXPECT_TRUE(sim::writeField(field, width, height, format, counter, frame));
  EXPECT_EQ(frame.size(), sim::frameByteCount(width, height, format));
  return samplesOf(frame, format, width, height);
}

PictureField flat(double level) { return {FieldKind::flat, level, 0, 0, {}, {}}; }
PictureField uneven(double level, double falloff) { return {FieldKind::uneven, level, falloff, 0, {}, {}}; }
PictureField dark() { return {FieldKind::dark, 0, 0, 0, {}, {}}; }

// DPCM codes the first two pixels of a line as their top 8 bits; the rest
// of a smooth line comes through exactly.
uint16_t dpcmExpected(uint16_t sample, uint32_t x) { return x < 2 ? uint16_t(sample & ~3u) : sample; }

TEST(PictureField, FieldsWithoutNoiseHaveTheLevelAskedInEveryChannel) {
  constexpr uint32_t width = 48, height = 30;
  for (const Depth& depth : kDepths) {
    SCOPED_TRACE("format " + std::to_string(depth.format));
    // Flat and dark: every sample is the level, whatever its CFA site.
    for (const auto& [field, expected] : std::vector<std::pair<PictureField, uint32_t>>{
             {flat(0.5), depth.white == 255 ? 128u : 512u},  // 127.5 and 511.5 rounded up
             {flat(0.25), depth.white == 255 ? 64u : 256u},
             {flat(1.0), depth.white},
             {dark(), 0u}}) {
      SCOPED_TRACE(sim::pictureSourceText(field));
      const std::vector<uint16_t> s = fieldSamples(field, width, height, depth.format);
      ASSERT_EQ(s.size(), size_t(width) * height);
      for (uint32_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s[i], depth.dpcm ? dpcmExpected(uint16_t(expected), i % width) : expected) << "pixel " << i;
    }
    // Uneven: the level at the centre, falling by the fraction asked at the
    // corners, as fieldBaseSample gives it everywhere.
    constexpr uint32_t odd = 49, oddHeight = 31;  // a pixel at the very centre
    const PictureField shaded = uneven(0.5, 0.3);
    const std::vector<uint16_t> s = fieldSamples(shaded, odd, oddHeight, depth.format);
    const double centre = 0.5 * depth.white, corner = 0.5 * 0.7 * depth.white;
    EXPECT_EQ(s[15 * odd + 24], uint16_t(std::floor(centre + 0.5)));
    for (uint32_t at : {0u, odd - 1, (oddHeight - 1) * odd, oddHeight * odd - 1})
      EXPECT_NEAR(s[at], corner, depth.dpcm ? 3.5 : 0.5) << "corner " << at;
    for (uint32_t y = 0; y < oddHeight; ++y)
      for (uint32_t x = 0; x < odd; ++x) {
        const uint16_t base = uint16_t(sim::fieldBaseSample(shaded, odd, oddHeight, depth.format, x, y));
        ASSERT_EQ(s[y * odd + x], depth.dpcm ? dpcmExpected(base, x) : base) << x << "," << y;
        if (x + 1 < odd / 2) {
          ASSERT_LE(s[y * odd + x], s[y * odd + x + 1] + (depth.dpcm ? 3 : 0)) << "brighter inwards";
        }
      }
  }
}

struct Moments {
  double mean = 0, sd = 0;
};
Moments momentsOf(const std::vector<uint16_t>& s, uint32_t width, int site = -1) {
  double sum = 0, sumSq = 0;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t x = i % width, y = i / width;
    if (site >= 0 && int((y & 1) * 2 + (x & 1)) != site) continue;
    sum += s[i], sumSq += double(s[i]) * s[i], ++n;
  }
  const double mean = sum / double(n);
  return {mean, std::sqrt(sumSq / double(n) - mean * mean)};
}

TEST(PictureField, NoiseHasTheDeviationAskedAndIsReproducible) {
  constexpr uint32_t width = 256, height = 256;
  for (const Depth& depth : kDepths) {
    SCOPED_TRACE("format " + std::to_string(depth.format));
    PictureField field = flat(0.5);
    field.noise = 3;
    const std::vector<uint16_t> s = fieldSamples(field, width, height, depth.format, 7);
    const double level = 0.5 * depth.white;
    // Rounding to code values adds 1/12 to the variance.
    const double sd = std::sqrt(9 + 1.0 / 12);
    for (int site = -1; site < 4; ++site) {
      SCOPED_TRACE("CFA site " + std::to_string(site));
      const Moments m = momentsOf(s, width, site);
      EXPECT_NEAR(m.mean, level, site < 0 ? 0.05 : 0.1);
      EXPECT_NEAR(m.sd, sd, site < 0 ? 0.05 : 0.1);
    }
    // Seeded by the frame counter: the same frame again, another one differs.
    EXPECT_EQ(fieldSamples(field, width, height, depth.format, 7), s);
    const std::vector<uint16_t> other = fieldSamples(field, width, height, depth.format, 8);
    EXPECT_NE(other, s);
    EXPECT_NEAR(momentsOf(other, width).sd, sd, 0.05);
  }
  // Noise on an uneven field keeps its shading; on a dark field it clips at 0.
  PictureField shaded = uneven(0.6, 0.5);
  shaded.noise = 2;
  const std::vector<uint16_t> s = fieldSamples(shaded, width, height, 5);
  double err = 0;
  for (uint32_t i = 0; i < s.size(); ++i) err += s[i] - double(sim::fieldBaseSample(shaded, width, height, 5, i % width, i / width));
  EXPECT_NEAR(err / double(s.size()), 0, 0.05);
  PictureField black = dark();
  black.noise = 4;
  const Moments d = momentsOf(fieldSamples(black, width, height, 5), width);
  EXPECT_NEAR(d.mean, 4 * 0.3989, 0.1);  // the mean of the half above 0
  EXPECT_GT(d.sd, 2.0);
}

TEST(PictureField, PlantedPixelsAreWhereAskedAtTheirCfaSite) {
  constexpr uint32_t width = 40, height = 24;
  PictureField field = uneven(0.5, 0.2);
  field.hot = {{0, 0}, {1, 0}, {17, 9}, {width - 1, height - 1}, {500, 3}};
  field.dead = {{0, 1}, {1, 1}, {22, 12}, {width - 1, 0}, {3, 900}};
  // The channel of each site per Bayer order: (even x, even y), (odd, even), (even, odd), (odd, odd).
  const std::map<uint32_t, std::vector<std::string>> channels{{1, {"B", "Gb", "Gr", "R"}},
                                                               {4, {"R", "Gr", "Gb", "B"}},
                                                               {5, {"Gr", "R", "B", "Gb"}},
                                                               {7, {"B", "Gb", "Gr", "R"}},
                                                               {9, {"Gr", "R", "B", "Gb"}}};
  for (const Depth& depth : kDepths) {
    SCOPED_TRACE("format " + std::to_string(depth.format));
    for (double noise : {0.0, 2.0}) {
      SCOPED_TRACE("noise " + std::to_string(noise));
      field.noise = noise;
      std::vector<uint8_t> frame;
      ASSERT_TRUE(sim::writeField(field, width, height, depth.format, 3, frame));
      const pictures::RawPicture picture{frame, depth.format, width, height};
      std::set<std::pair<uint32_t, uint32_t>> planted;
      for (const auto& [sites, hot] : {std::pair(field.hot, true), std::pair(field.dead, false)})
        for (const PixelSite& p : sites) {
          if (p.x >= width || p.y >= height) continue;  // outside the picture: left out
          planted.insert({p.x, p.y});
          const std::vector<pictures::PixelSample> sample = pictures::pixelSamples(picture, p.x, p.y);
          ASSERT_EQ(sample.size(), 1u);
          EXPECT_EQ(sample[0].channel, channels.at(depth.format)[(p.y & 1) * 2 + (p.x & 1)]) << p.x << "," << p.y;
          // DPCM codes a jump this large as PCM: white comes back as 1020,
          // 0 as 4 (as 0 in the first two pixels of a line).
          const uint32_t expected = hot ? (depth.dpcm ? 1020 : depth.white) : (depth.dpcm && p.x >= 2 ? 4 : 0);
          EXPECT_EQ(sample[0].value, expected) << (hot ? "hot " : "dead ") << p.x << "," << p.y;
        }
      ASSERT_EQ(planted.size(), 8u);
      // Every other pixel is the field's (the one two to the right of a
      // planted pixel in DPCM: within its coding's step).
      const std::vector<uint16_t> s = samplesOf(frame, depth.format, width, height);
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          if (planted.count({x, y})) continue;
          const double base = sim::fieldBaseSample(field, width, height, depth.format, x, y);
          const bool afterPlanted = x >= 2 && planted.count({x - 2, y});
          const double tolerance = (noise > 0 ? 6 * noise + 1 : 0) + (depth.dpcm && (x < 2 || afterPlanted) ? 4 : 0);
          ASSERT_NEAR(s[y * width + x], base, tolerance) << x << "," << y;
        }
    }
  }
}

TEST(PictureField, OnlyBayerFormatsHaveFields) {
  std::vector<uint8_t> frame;
  for (uint32_t format = 1; format <= 12; ++format) {
    EXPECT_EQ(sim::fieldFormatProblem(format), "") << format;
    EXPECT_TRUE(sim::writeField(flat(0.5), 8, 4, format, 1, frame)) << format;
  }
  for (uint32_t format : {13u, 14u, 15u, 16u, 0u, 17u}) {
    SCOPED_TRACE(format);
    EXPECT_NE(sim::fieldFormatProblem(format).find("Bayer FORMATs only"), std::string::npos);
    EXPECT_NE(sim::fieldFormatProblem(format).find("FORMAT " + std::to_string(format)), std::string::npos);
    EXPECT_FALSE(sim::writeField(flat(0.5), 8, 4, format, 1, frame));
  }
  EXPECT_NE(sim::fieldFormatProblem(15).find("UYVY"), std::string::npos);
  EXPECT_FALSE(sim::writeField(flat(0.5), 0, 4, 1, 1, frame));
}

TEST(PictureField, FramesOfAStillFieldAreReusedANoisyOneIsMadePerFrame) {
  constexpr size_t block = 4096;
  PictureField field = flat(0.5);
  field.hot = {{3, 3}};
  sim::FieldFrames still(field);
  const sim::FieldFrames::Frame first = still.next(64, 48, 5, 1, block);
  ASSERT_TRUE(first);
  EXPECT_EQ(still.next(64, 48, 5, 2, block), first);  // no noise: the same frame
  std::vector<uint8_t> expected;
  sim::writeField(field, 64, 48, 5, 1, expected);
  ASSERT_EQ(first->size(), 8192u);  // 6144 bytes padded to whole blocks
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first->begin()));
  EXPECT_EQ(std::count(first->begin() + 6144, first->end(), 0), 2048);
  const sim::FieldFrames::Frame other = still.next(32, 48, 1, 3, block);  // another shape
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), block);
  EXPECT_EQ((*first)[2 * (3 * 64 + 3)], 0xFF);  // the first frame is left as it was
  EXPECT_FALSE(still.next(64, 48, 13, 4, block));

  field.noise = 2;
  sim::FieldFrames noisy(field);
  sim::FieldFrames::Frame held = noisy.next(64, 48, 5, 10, block);
  std::vector<std::vector<uint8_t>> seen{*held};
  for (uint32_t counter = 11; counter < 16; ++counter) {
    sim::FieldFrames::Frame f = noisy.next(64, 48, 5, counter, block);
    sim::writeField(field, 64, 48, 5, counter, expected);
    expected.resize(8192, 0);
    EXPECT_EQ(*f, expected) << counter;
    EXPECT_NE(f, held);
    seen.push_back(*f);
  }
  EXPECT_EQ(*held, seen[0]);  // a frame still held is not written over
  EXPECT_EQ(std::set<std::vector<uint8_t>>(seen.begin(), seen.end()).size(), seen.size());
}

TEST(PictureField, SourceTextsAreReadAndBadOnesRefusedNamingTheValue) {
  struct Good {
    const char* text;
    std::optional<PictureField> field;
    const char* canonical;
  };
  PictureField full = uneven(0.5, 0.3);
  full.noise = 2.5;
  full.hot = {{10, 20}, {30, 40}, {7, 7}};
  full.dead = {{0, 0}};
  const std::vector<Good> good{
      {"bars", std::nullopt, "bars"},
      {"flat:0.5", flat(0.5), "flat:0.5"},
      {"  dark  ", dark(), "dark"},
      {"flat:1", flat(1), "flat:1"},
      {"uneven:0.5:0.3 noise:2.5 hot:10,20;30,40 dead:0,0 hot:7,7", full,
       "uneven:0.5:0.3 noise:2.5 hot:10,20;30,40;7,7 dead:0,0"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    const sim::PictureSourceChoice choice = sim::parsePictureSource(g.text);
    ASSERT_TRUE(choice.ok()) << choice.error;
    EXPECT_EQ(choice.field, g.field);
    EXPECT_EQ(sim::pictureSourceText(choice.field), g.canonical);
    EXPECT_EQ(sim::parsePictureSource(g.canonical).field, g.field);
  }
  // Each error quotes what is wrong.
  const std::vector<std::pair<const char*, const char*>> bad{
      {"", "no picture"},
      {"noise:2", "no picture"},
      {"flat", "flat takes one value"},
      {"flat:1.5", "LEVEL '1.5' is not a fraction from 0 to 1"},
      {"flat:-0.1", "LEVEL '-0.1'"},
      {"flat:nan", "LEVEL 'nan'"},
      {"flat:0x1p-1", "LEVEL '0x1p-1'"},
      {"flat:0.5:0.2", "flat takes one value"},
      {"dark:0.1", "dark takes no values"},
      {"uneven:0.5", "uneven takes two values"},
      {"uneven:0.5:2", "FALLOFF '2'"},
      {"gradient:0.5", "unknown field 'gradient:0.5'"},
      {"flat:0.5 dark", "two fields: 'dark'"},
      {"flat:0.5 noise:-1", "noise '-1' is not a standard deviation"},
      {"flat:0.5 noise:loud", "noise 'loud'"},
      {"flat:0.5 noise:2000", "noise '2000'"},
      {"flat:0.5 hot:1,2;3", "pixel '3' in '1,2;3' is not X,Y"},
      {"flat:0.5 hot:1,2;", "pixel '' in '1,2;'"},
      {"flat:0.5 dead:-1,2", "pixel '-1,2' is not X,Y"},
      {"flat:0.5 dead:1,2,3", "pixel '1,2,3'"},
      {"flat:0.5 hot:4294967296,0", "pixel '4294967296,0'"},
      {"bars noise:1", "the bars take no field"},
      {"bars flat:0.5", "the bars take no field"},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    const sim::PictureSourceChoice choice = sim::parsePictureSource(text);
    EXPECT_FALSE(choice.ok());
    EXPECT_FALSE(choice.field);
    EXPECT_NE(choice.error.find(error), std::string::npos) << choice.error;
  }
}

}  // namespace
}  // namespace varlo
