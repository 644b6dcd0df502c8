// The host's checks of pictures: defect pixels planted in flat and uneven
// fields of every Bayer FORMAT, the colour bars of the virtual board's
// pattern, and a grab's pictures judged against a plan's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <tuple>
#include <set>

#include "sim/test_pattern.h"
#include "station/picture_checks.h"

namespace varlo::station {
namespace {

using formats::PictureFormat;
using formats::PixelLayout;

// A Bayer picture's bytes in its FORMAT from samples on the 10-bit scale
// (8-bit FORMATs keep the upper 8 bits; DPCM FORMATs are coded line by line).
std::vector<std::uint8_t> bayerBytes(const PictureFormat& format, std::uint32_t width, std::uint32_t height,
                                     const std::vector<std::uint16_t>& samples10) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * format.bytesPerPixel);
  for (std::size_t i = 0; i < samples10.size(); ++i) {
    if (format.layout == PixelLayout::Bayer8) bytes[i] = std::uint8_t(samples10[i] >> 2);
    if (format.layout == PixelLayout::Bayer10)
      bytes[2 * i] = std::uint8_t(samples10[i] & 0xff), bytes[2 * i + 1] = std::uint8_t(samples10[i] >> 8);
  }
  if (format.layout == PixelLayout::BayerDpcm8)
    for (std::uint32_t y = 0; y < height; ++y)
      sim::encodeDpcmLine(samples10.data() + std::size_t(y) * width, width, bytes.data() + std::size_t(y) * width);
  return bytes;
}

std::vector<const PictureFormat*> bayerFormats() {
  std::vector<const PictureFormat*> out;
  for (const PictureFormat& f : formats::pictureFormats())
    if (f.kind == formats::PictureKind::Bayer || f.kind == formats::PictureKind::BayerDpcm) out.push_back(&f);
  return out;
}

// The channel name of a site, from the order's name ("GRBG": G R on even
// lines, B G on odd ones; the green of the red line is Gr).
std::string channelAt(const PictureFormat& format, std::uint32_t x, std::uint32_t y) {
  const std::string_view order = formats::bayerOrderName(format.order);
  const char colour = order[(y & 1) * 2 + (x & 1)];
  if (colour != 'G') return std::string(1, colour);
  const std::string_view line = order.substr((y & 1) * 2, 2);
  return line.find('R') != std::string_view::npos ? "Gr" : "Gb";
}

// The median of the same-colour neighbours two pixels away, straight from
// its definition (for an even count, the two middle values' mean, rounded down).
std::uint32_t referenceMedian(const std::vector<std::uint16_t>& s, int width, int height, int x, int y) {
  std::vector<int> values;
  for (int dy : {-2, 0, 2})
    for (int dx : {-2, 0, 2})
      if ((dx || dy) && x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height)
        values.push_back(s[std::size_t(y + dy) * std::size_t(width) + std::size_t(x + dx)]);
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return std::uint32_t(n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Field {
  const char* name;
  // The sample on the 10-bit scale at (x, y) for a channel gain.
  std::function<int(int x, int y)> level;
};

TEST(FindDefects, FindsExactlyThePlantedPixelsInEveryBayerFormat) {
  constexpr int width = 64, height = 48;
  const std::vector<Field> fields = {
      {"flat", [](int, int) { return 500; }},
      {"ramp", [](int x, int y) { return 360 + 4 * x + 2 * y; }},
      {"vignetted", [](int x, int y) { return 800 - ((x - 32) * (x - 32) + (y - 24) * (y - 24)) / 4; }},
      {"dark", [](int x, int y) { return 330 + (x + y) % 3; }},
  };
  // Hot and dead pixels: corners, edges, the second line and column, and
  // neighbours of different colours side by side.
  struct Plant {
    int x, y, value;
  };
  const std::vector<Plant> plants = {{0, 0, 1023},  {5, 7, 1023},  {20, 10, 0},  {63, 3, 0},   {62, 47, 1023},
                                     {30, 20, 0},   {31, 20, 1023}, {1, 1, 0},    {0, 46, 1023}, {33, 47, 0},
                                     {2, 2, 1023},  {61, 45, 0}};
  for (const PictureFormat* format : bayerFormats()) {
    // Channel gains, so that the colours of a cell differ as in a real picture.
    const std::array<std::uint8_t, 4> cfa = pictures::cfaColours(format->order);
    const double gains[3] = {0.8, 1.0, 0.9};
    for (const Field& field : fields) {
      SCOPED_TRACE(std::string(format->name) + " " + field.name);
      std::vector<std::uint16_t> clean(std::size_t(width) * height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          clean[std::size_t(y) * width + std::size_t(x)] =
              std::uint16_t(std::lround(field.level(x, y) * gains[cfa[(y & 1) * 2 + (x & 1)]]));
      const std::uint32_t threshold = format->bitsPerSample == 8 ? 40 : 160;
      std::uint64_t count = 99;
      std::vector<std::uint8_t> bytes = bayerBytes(*format, width, height, clean);
      EXPECT_TRUE(findDefects({bytes, format->number, width, height}, threshold, count).empty());
      EXPECT_EQ(count, 0u);

      std::vector<std::uint16_t> planted = clean;
      for (const Plant& p : plants) planted[std::size_t(p.y) * width + std::size_t(p.x)] = std::uint16_t(p.value);
      bytes = bayerBytes(*format, width, height, planted);
      const pictures::RawPicture picture{bytes, format->number, width, height};
      const std::vector<std::uint16_t> samples = pictures::bayerSamples(picture);  // DPCM: as decoded
      const std::vector<DefectPixel> found = findDefects(picture, threshold, count);
      std::set<std::pair<int, int>> expected, got;
      for (const Plant& p : plants) expected.insert({p.y, p.x});
      for (const DefectPixel& d : found) got.insert({int(d.y), int(d.x)});
      EXPECT_EQ(got, expected);
      EXPECT_EQ(count, plants.size());
      // In line order, each with its value, median and channel.
      EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const DefectPixel& a, const DefectPixel& b) {
        return std::pair(a.y, a.x) < std::pair(b.y, b.x);
      }));
      for (const DefectPixel& d : found) {
        SCOPED_TRACE(std::to_string(d.x) + "," + std::to_string(d.y));
        EXPECT_EQ(d.value, samples[std::size_t(d.y) * width + d.x]);
        if (format->layout != PixelLayout::BayerDpcm8) {
          EXPECT_EQ(d.value, format->bitsPerSample == 8 ? planted[std::size_t(d.y) * width + d.x] >> 2
                                                        : planted[std::size_t(d.y) * width + d.x]);
        }
        EXPECT_EQ(d.median, referenceMedian(samples, width, height, int(d.x), int(d.y)));
        EXPECT_EQ(d.channel, channelAt(*format, d.x, d.y));
      }
      // At most `keep` are returned; all are counted.
      EXPECT_EQ(findDefects(picture, threshold, count, 3).size(), 3u);
      EXPECT_EQ(count, plants.size());
    }
  }
}

TEST(FindDefects, AgreesWithItsDefinitionOnNoisyPictures) {
  // Every pixel of noisy pictures (odd sizes, narrow ones too) judged from
  // the definition: the same pixels, samples and medians.
  std::mt19937 random(7);
  const PictureFormat& format = *formats::findPictureFormat(6);  // SRGGB10
  for (auto [width, height] : {std::pair(37, 23), std::pair(5, 9), std::pair(3, 3), std::pair(64, 2)}) {
    for (int spread : {40, 400}) {
      std::vector<std::uint16_t> samples(std::size_t(width) * std::size_t(height));
      for (std::uint16_t& v : samples) v = std::uint16_t(500 + int(random() % unsigned(spread)) - spread / 2);
      const std::vector<std::uint8_t> bytes = bayerBytes(format, std::uint32_t(width), std::uint32_t(height), samples);
      for (std::uint32_t threshold : {0u, 5u, 15u, 60u, 150u}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " spread " + std::to_string(spread) +
                     " threshold " + std::to_string(threshold));
        std::vector<std::tuple<int, int, std::uint32_t, std::uint32_t>> expected, got;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const int v = samples[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            // Twice the median against twice the sample, so that a median
            // of two middle values is not rounded before it is compared.
            std::vector<int> n;
            for (int dy : {-2, 0, 2})
              for (int dx : {-2, 0, 2})
                if ((dx || dy) && x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height)
                  n.push_back(samples[std::size_t(y + dy) * std::size_t(width) + std::size_t(x + dx)]);
            if (n.empty()) continue;
            std::sort(n.begin(), n.end());
            const int median2 = n.size() % 2 ? 2 * n[n.size() / 2] : n[n.size() / 2 - 1] + n[n.size() / 2];
            if (std::abs(2 * v - median2) > 2 * int(threshold))
              expected.emplace_back(x, y, std::uint32_t(v), std::uint32_t(median2 / 2));
          }
        std::uint64_t count = 0;
        for (const DefectPixel& d :
             findDefects({bytes, format.number, std::uint32_t(width), std::uint32_t(height)}, threshold, count,
                         1000000))
          got.emplace_back(int(d.x), int(d.y), d.value, d.median);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(count, expected.size());
      }
    }
  }
}

TEST(FindDefects, TheThresholdIsADistanceFromTheMedian) {
  // 8-bit flat field at 100, one pixel at 140: found above 39, not at 40.
  constexpr std::uint32_t width = 16, height = 12;
  std::vector<std::uint8_t> bytes(width * height, 100);
  bytes[5 * width + 6] = 140;
  const pictures::RawPicture picture{bytes, 4, width, height};
  std::uint64_t count = 0;
  const std::vector<DefectPixel> found = findDefects(picture, 39, count);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].x, 6u);
  EXPECT_EQ(found[0].y, 5u);
  EXPECT_EQ(found[0].value, 140u);
  EXPECT_EQ(found[0].median, 100u);
  EXPECT_EQ(found[0].channel, "Gb");  // RGGB: the odd line's first site is G beside B
  EXPECT_TRUE(findDefects(picture, 40, count).empty());
  EXPECT_EQ(count, 0u);
  // A picture that is not Bayer, or whose bytes do not fit its size, has none.
  std::vector<std::uint8_t> yuv(width * height * 2, 0);
  yuv[7] = 255;
  EXPECT_TRUE(findDefects({yuv, 15, width, height}, 10, count).empty());
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(findDefects({std::span(bytes).first(10), 4, width, height}, 10, count).empty());
}

TEST(FindDefects, NoneInTheVirtualBoardsColourBarsButNearItsTrailer) {
  for (const PictureFormat* format : bayerFormats()) {
    for (auto [width, height] : {std::pair(128u, 64u), std::pair(2592u / 8, 1944u / 8), std::pair(100u, 10u)}) {
      SCOPED_TRACE(std::string(format->name) + " " + std::to_string(width) + "x" + std::to_string(height));
      std::vector<std::uint8_t> bytes = sim::makeTestPattern(width, height, format->number, 7);
      const std::uint32_t threshold = format->bitsPerSample == 8 ? 20 : 80;
      // The trailer's 12 bytes at the start of the last line are not bars;
      // a DPCM line decodes from its start, so all of that line differs.
      const std::uint32_t trailerEnd =
          format->layout == PixelLayout::BayerDpcm8 ? width : 12 / format->bytesPerPixel;
      std::uint64_t count = 0;
      for (const DefectPixel& d : findDefects({bytes, format->number, width, height}, threshold, count)) {
        // The pixel or one of its neighbours is the trailer's.
        EXPECT_TRUE(d.y + 2 >= height - 1 && d.x < trailerEnd + 2) << d.x << "," << d.y;
      }
      // The line two above in place of the last: bars only, no defect at all.
      const std::size_t stride = std::size_t(width) * format->bytesPerPixel;
      std::copy_n(bytes.begin() + std::ptrdiff_t((height - 3) * stride), stride,
                  bytes.begin() + std::ptrdiff_t((height - 1) * stride));
      EXPECT_TRUE(findDefects({bytes, format->number, width, height}, threshold, count).empty());
      EXPECT_EQ(count, 0u);
    }
  }
}

TEST(ColourBarMeans, TheVirtualBoardsBarsAreTheExpectedColours) {
  // The expected colours are the virtual board's own.
  const std::vector<std::uint8_t> pattern = sim::makeTestPattern(64, 16, 3, 0);
  const std::vector<BarColour> reference = colourBarMeans({pattern, 3, 64, 16});
  ASSERT_EQ(reference.size(), 8u);
  const char* names[] = {"white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"};
  for (unsigned b = 0; b < 8; ++b) {
    EXPECT_EQ(reference[b].name, names[b]);
    EXPECT_DOUBLE_EQ(reference[b].expected[0], sim::barColour(b).r / 255.0);
    EXPECT_DOUBLE_EQ(reference[b].expected[1], sim::barColour(b).g / 255.0);
    EXPECT_DOUBLE_EQ(reference[b].expected[2], sim::barColour(b).b / 255.0);
  }
  for (std::uint32_t number : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 12u}) {
    for (auto [width, height] : {std::pair(64u, 8u), std::pair(648u, 486u), std::pair(100u, 3u)}) {
      SCOPED_TRACE(std::to_string(number) + " " + std::to_string(width) + "x" + std::to_string(height));
      const std::vector<std::uint8_t> bytes = sim::makeTestPattern(width, height, number, 12345);
      const std::vector<BarColour> bars = colourBarMeans({bytes, number, width, height});
      ASSERT_EQ(bars.size(), 8u);
      for (const BarColour& bar : bars) {
        EXPECT_LT(bar.deviation, 0.005) << bar.name;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(bar.measured[c], bar.expected[c], 0.005) << bar.name << c;
      }
    }
  }
}

TEST(ColourBarMeans, SwappedBarsAndPicturesTooSmall) {
  constexpr std::uint32_t width = 128, height = 32;
  std::vector<std::uint8_t> bytes = sim::makeTestPattern(width, height, 5, 0);  // SGRBG10: 2 bytes a pixel
  // Yellow and cyan change places (each bar is 16 pixels wide).
  for (std::uint32_t y = 0; y < height; ++y)
    std::swap_ranges(bytes.begin() + (y * width + 16) * 2, bytes.begin() + (y * width + 32) * 2,
                     bytes.begin() + (y * width + 32) * 2);
  const std::vector<BarColour> bars = colourBarMeans({bytes, 5, width, height});
  ASSERT_EQ(bars.size(), 8u);
  EXPECT_NEAR(bars[1].deviation, 1.0, 0.01);  // yellow's red is cyan's 0
  EXPECT_NEAR(bars[2].deviation, 1.0, 0.01);
  EXPECT_LT(bars[0].deviation, 0.005);
  EXPECT_LT(bars[3].deviation, 0.005);

  // Too narrow for two columns in a bar's middle half, too low for two
  // lines above the trailer's, or not Bayer.
  EXPECT_TRUE(colourBarMeans({sim::makeTestPattern(31, 16, 3, 0), 3, 31, 16}).empty());
  EXPECT_TRUE(colourBarMeans({sim::makeTestPattern(64, 2, 3, 0), 3, 64, 2}).empty());
  EXPECT_TRUE(colourBarMeans({sim::makeTestPattern(64, 16, 15, 0), 15, 64, 16}).empty());
}

// A grab's picture: an 8-bit RGGB picture whose sample at (x, y) is given.
GrabbedPicture picture8(std::uint32_t width, std::uint32_t height, const std::function<int(int x, int y)>& sample,
                        std::string outcome = "whole") {
  GrabbedPicture p;
  p.bytes.resize(std::size_t(width) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) p.bytes[y * width + x] = std::uint8_t(sample(int(x), int(y)));
  p.record.format = 4;  // SRGGB8
  p.record.width = width, p.record.height = height;
  p.record.outcome = std::move(outcome);
  return p;
}

// R at level r, greens at g, B at b; `noise` added as +/- on alternate pixels
// of a colour, so that each channel's standard deviation is `noise`.
GrabbedPicture field(int r, int g, int b, int noise = 0, std::string outcome = "whole") {
  return picture8(
      32, 16,
      [=](int x, int y) {
        const int level = (y & 1) == 0 ? ((x & 1) == 0 ? r : g) : ((x & 1) == 0 ? g : b);
        return level + (((x >> 1) + (y >> 1)) % 2 ? noise : -noise);
      },
      std::move(outcome));
}

const CheckResult& resultOf(const std::vector<CheckResult>& results, const std::string& check) {
  for (const CheckResult& r : results)
    if (r.check == check) return r;
  throw std::runtime_error("no check " + check);
}

std::vector<std::string> checkNames(const std::vector<CheckResult>& results) {
  std::vector<std::string> names;
  for (const CheckResult& r : results) names.push_back(r.check);
  return names;
}

TEST(JudgePictures, EachCheckPassesFailsOrStaysIncomplete) {
  PictureChecks checks;
  checks.mean = {{"*", {40.0, 160.0}}, {"R", {45.0, 60.0}}};
  checks.noiseMax = 2.0;
  checks.clippedMax = 0.01;
  checks.defects = PictureChecks::Defects{50, 0};
  const std::vector<std::string> names = {"mean R",  "mean Gr", "mean Gb", "mean B",  "noise R", "noise Gr",
                                          "noise Gb", "noise B", "clipped", "defects"};

  struct Case {
    const char* what;
    std::vector<GrabbedPicture> pictures;
    std::vector<std::pair<std::string, Verdict>> verdicts;
  };
  GrabbedPicture hot = field(50, 100, 150);
  hot.bytes[9 * 32 + 11] = 255;  // one B site clipped and far from its neighbours: 1/512 of the samples
  GrabbedPicture clipped = field(50, 100, 150);
  std::fill(clipped.bytes.begin(), clipped.bytes.begin() + 32 * 4, 255);
  const std::vector<Case> cases = {
      {"all within",
       {field(50, 100, 150), field(55, 100, 150, 1)},
       {{"mean R", Verdict::pass}, {"mean B", Verdict::pass}, {"noise B", Verdict::pass},
        {"clipped", Verdict::pass}, {"defects", Verdict::pass}}},
      {"red too high in the second picture, too noisy in the third",
       {field(50, 100, 150), field(70, 100, 150), field(50, 100, 150, 3)},
       {{"mean R", Verdict::fail}, {"mean Gr", Verdict::pass}, {"noise R", Verdict::fail},
        {"noise Gb", Verdict::fail}, {"clipped", Verdict::pass}, {"defects", Verdict::pass}}},
      {"blue below the \"*\" limits",
       {field(50, 100, 30)},
       {{"mean R", Verdict::pass}, {"mean B", Verdict::fail}}},
      {"a hot pixel and clipped lines",
       {hot, clipped},
       {{"defects", Verdict::fail}, {"clipped", Verdict::fail}, {"mean Gr", Verdict::pass}}},
      {"pictures that are not whole are not judged",
       {field(90, 100, 150, 0, "short"), field(50, 100, 150)},
       {{"mean R", Verdict::pass}}},
      {"no whole picture: every check incomplete",
       {field(90, 100, 150, 0, "short"), field(90, 100, 150, 0, "misaligned")},
       {{"mean R", Verdict::incomplete}, {"mean *", Verdict::incomplete}, {"noise *", Verdict::incomplete},
        {"clipped", Verdict::incomplete}, {"defects", Verdict::incomplete}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CheckResult> results = judgePictures(checks, c.pictures);
    if (c.verdicts.front().second != Verdict::incomplete) {
      EXPECT_EQ(checkNames(results), names);
    } else {
      EXPECT_EQ(checkNames(results),
                (std::vector<std::string>{"mean R", "mean *", "noise *", "clipped", "defects"}));
    }
    for (const auto& [check, verdict] : c.verdicts) {
      const CheckResult& r = resultOf(results, check);
      EXPECT_EQ(verdictName(r.verdict), std::string(verdictName(verdict))) << check << ": " << r.reason;
      EXPECT_EQ(r.reason.empty(), verdict == Verdict::pass) << check << ": " << r.reason;
      EXPECT_EQ(r.measured.has_value(), verdict != Verdict::incomplete) << check;
    }
  }
}

TEST(JudgePictures, AFailNamesTheFirstFailedPictureAndTheWorstValue) {
  PictureChecks checks;
  checks.mean = {{"R", {40.0, 60.0}}};
  checks.defects = PictureChecks::Defects{40, 1};
  GrabbedPicture two = field(50, 100, 150);
  two.bytes[4 * 32 + 6] = 0, two.bytes[4 * 32 + 7] = 250;  // R at (6, 4), Gr at (7, 4)
  GrabbedPicture three = field(30, 100, 150);
  three.bytes[10 * 32 + 20] = 255;
  const std::vector<GrabbedPicture> pictures = {field(55, 100, 150), field(70, 100, 150), two, field(80, 100, 150),
                                                three};
  const std::vector<CheckResult> results = judgePictures(checks, pictures);
  ASSERT_EQ(checkNames(results), (std::vector<std::string>{"mean R", "defects"}));

  const CheckResult& mean = results[0];
  EXPECT_EQ(mean.verdict, Verdict::fail);
  EXPECT_EQ(mean.picture, 1);
  EXPECT_EQ(mean.measured, 80.0);  // the furthest beyond the limits, in picture 3
  EXPECT_EQ(mean.measuredText, "80");
  EXPECT_EQ(mean.limits, "[40, 60]");
  EXPECT_EQ(mean.low, 40.0);
  EXPECT_EQ(mean.high, 60.0);
  EXPECT_EQ(mean.reason, "picture 1 gives 70, not within [40, 60]");

  // Picture 2 has two defects, one more than allowed; picture 4 has one.
  const CheckResult& defects = results[1];
  EXPECT_EQ(defects.verdict, Verdict::fail);
  EXPECT_EQ(defects.picture, 2);
  EXPECT_EQ(defects.measured, 2.0);
  EXPECT_EQ(defects.limits, "<= 1");
  EXPECT_EQ(defects.defectCount, 2u);
  ASSERT_EQ(defects.defects.size(), 2u);
  EXPECT_EQ(defects.defects[0].x, 6u);
  EXPECT_EQ(defects.defects[0].y, 4u);
  EXPECT_EQ(defects.defects[0].channel, "R");
  EXPECT_EQ(defects.defects[0].value, 0u);
  EXPECT_EQ(defects.defects[0].median, 50u);
  EXPECT_EQ(defects.defects[1].x, 7u);
  EXPECT_EQ(defects.defects[1].channel, "Gr");
  EXPECT_EQ(defects.reason, "picture 2 gives 2, not <= 1 (threshold 40)");

  // Within the limits, the value nearest to them is shown.
  checks.mean = {{"R", {40.0, 60.0}}};
  checks.defects.reset();
  const std::vector<CheckResult> within =
      judgePictures(checks, std::vector<GrabbedPicture>{field(50, 100, 150), field(58, 100, 150), field(43, 100, 150)});
  ASSERT_EQ(within.size(), 1u);
  EXPECT_EQ(within[0].verdict, Verdict::pass);
  EXPECT_EQ(within[0].measured, 58.0);
  EXPECT_EQ(within[0].picture, -1);
}

TEST(JudgePictures, OnePictureAtATimeSaysWhichPicturesAFailedCheckNames) {
  // Picture 1 fails the mean of R first; picture 2 fails it again and is
  // the worst, but the check names picture 1 still.
  PictureChecks checks;
  checks.mean = {{"R", {40.0, 60.0}}};
  PictureJudge judge(checks);
  EXPECT_FALSE(judge.add(field(50, 100, 150), 0));
  EXPECT_TRUE(judge.add(field(70, 100, 150), 1));
  EXPECT_FALSE(judge.add(field(80, 100, 150), 2));
  const std::vector<CheckResult> results = judge.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].verdict, Verdict::fail);
  EXPECT_EQ(results[0].picture, 1);
  EXPECT_EQ(results[0].measured, 80.0);
  // The same as judging them together.
  EXPECT_EQ(judgePictures(checks, std::vector<GrabbedPicture>{field(50, 100, 150), field(70, 100, 150),
                                                              field(80, 100, 150)})[0].picture, 1);
  // No picture judged: the checks are there, not finished.
  const std::vector<CheckResult> none = PictureJudge(checks).results();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].verdict, Verdict::incomplete);
}

TEST(JudgePictures, HostColourBarsAgainstTheirTolerance) {
  PictureChecks checks;
  checks.colourBars = PictureChecks::ColourBars{true, 0.05};
  auto grabbed = [](std::vector<std::uint8_t> bytes, std::uint32_t format, std::uint32_t width, std::uint32_t height) {
    GrabbedPicture p;
    p.bytes = std::move(bytes);
    p.record.format = format, p.record.width = width, p.record.height = height, p.record.outcome = "whole";
    return p;
  };
  // DPCM-coded pictures of the pattern pass.
  std::vector<GrabbedPicture> pictures;
  for (std::uint32_t n = 0; n < 3; ++n) pictures.push_back(grabbed(sim::makeTestPattern(128, 32, 9, n), 9, 128, 32));
  std::vector<CheckResult> results = judgePictures(checks, pictures);
  ASSERT_EQ(checkNames(results), std::vector<std::string>{"colour bars (host)"});
  EXPECT_EQ(results[0].verdict, Verdict::pass) << results[0].reason;
  EXPECT_LT(*results[0].measured, 0.005);
  EXPECT_EQ(results[0].limits, "<= 0.05");

  // 8-bit pictures, the second with its blue bar black.
  pictures.clear();
  for (std::uint32_t n = 0; n < 3; ++n) pictures.push_back(grabbed(sim::makeTestPattern(128, 32, 3, n), 3, 128, 32));
  EXPECT_EQ(judgePictures(checks, pictures)[0].verdict, Verdict::pass);
  std::vector<std::uint8_t>& bytes = pictures[1].bytes;
  for (std::uint32_t y = 0; y < 32; ++y) std::fill_n(bytes.begin() + y * 128 + 96, 16, std::uint8_t(0));
  results = judgePictures(checks, pictures);
  EXPECT_EQ(results[0].verdict, Verdict::fail);
  EXPECT_EQ(results[0].picture, 1);
  EXPECT_DOUBLE_EQ(*results[0].measured, 1.0);
  EXPECT_EQ(results[0].reason,
            "picture 1 gives 1, not <= 0.05; the blue bar is R 0.000 G 0.000 B 0.000, not 0.000 0.000 1.000");

  // Pictures too small for the bars: not judged.
  results = judgePictures(checks, std::vector<GrabbedPicture>{grabbed(sim::makeTestPattern(16, 8, 3, 0), 3, 16, 8)});
  EXPECT_EQ(results[0].verdict, Verdict::incomplete);
  EXPECT_EQ(results[0].reason, "picture 0 is too small for eight colour bars");
  // The board's own check is not the host's.
  checks.colourBars = PictureChecks::ColourBars{true, std::nullopt};
  EXPECT_TRUE(judgePictures(checks, pictures).empty());
}

}  // namespace
}  // namespace varlo::station
