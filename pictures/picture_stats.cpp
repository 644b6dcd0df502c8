/*
 * Fills a PictureStats from a RawPicture in one pass, once pictureProblem() has accepted it.
 * setChannels() gives each channel a zeroed histogram, and each line's samples are then binned,
 * either by countLine() (even and odd columns to two histograms) or by counting them directly.
 * finish() then derives count, extremes, mean and deviation from each histogram alone. Bayer lines
 * take their two histograms from bayerChannels(), and DPCM lines are decoded into a per-thread
 * buffer first.
 */
#include "pictures/picture_stats.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace varlo::pictures {
namespace {

using formats::PixelLayout;

// Bayer lines: the channel (0 R, 1 Gr, 2 Gb, 3 B) of each column parity,
// for even and odd lines.
std::array<std::array<int, 2>, 2> bayerChannels(formats::BayerOrder order) {
  const std::array<std::uint8_t, 4> cfa = cfaColours(order);
  std::array<std::array<int, 2>, 2> channels{};
  for (int line = 0; line < 2; ++line) {
    const bool redLine = cfa[2 * line] == 0 || cfa[2 * line + 1] == 0;
    for (int column = 0; column < 2; ++column) {
      const std::uint8_t colour = cfa[2 * line + column];
      channels[line][column] = colour == 0 ? 0 : colour == 2 ? 3 : redLine ? 1 : 2;
    }
  }
  return channels;
}

// Adds one line of samples, even columns to `even`, odd ones to `odd`. A
// run of equal samples (colour bars, a clipped area) is counted in a
// register and added once: adding to one counter sample after sample would
// make each addition wait for the one before.
template <class T, class Sample>
void countLine(const T* in, std::size_t width, std::uint64_t* even, std::uint64_t* odd, Sample sample) {
  if (width == 0) return;
  // The first samples seed the run values, so the loop's first comparisons match and no empty run
  // is flushed; with width 1 the odd side keeps value 0 with a run of 0, which adds nothing.
  unsigned evenValue = sample(in, 0), oddValue = width > 1 ? sample(in, 1) : 0;
  std::uint64_t evenRun = 0, oddRun = 0;
  std::size_t x = 0;
  // For samples 5,9,5,9 both runs reach 2 without a flush, and the final adds put 2 in even[5] and
  // 2 in odd[9].
  for (; x + 1 < width; x += 2) {
    const unsigned e = sample(in, x), o = sample(in, x + 1);
    if (e != evenValue) even[evenValue] += evenRun, evenValue = e, evenRun = 0;
    if (o != oddValue) odd[oddValue] += oddRun, oddValue = o, oddRun = 0;
    ++evenRun, ++oddRun;
  }
  // An odd width leaves one even column after the last pair.
  if (x < width) {
    const unsigned e = sample(in, x);
    if (e != evenValue) even[evenValue] += evenRun, evenValue = e, evenRun = 0;
    ++evenRun;
  }
  // Without these the last run of each side would be lost.
  even[evenValue] += evenRun;
  odd[oddValue] += oddRun;
}

void finish(ChannelStats& c) {
  const std::vector<std::uint64_t>& h = c.histogram;
  std::uint64_t count = 0, sum = 0;
  // Bin v holds the number of samples of value v, so it adds h[v] to the count and h[v] * v to the
  // sum.
  for (std::size_t v = 0; v < h.size(); ++v) count += h[v], sum += h[v] * v;
  c.count = count;
  // setChannels() gives every histogram whiteLevel + 1 bins, so front() and back() exist even when
  // nothing was counted.
  c.atZero = h.front();
  c.atWhite = h.back();
  if (count == 0) return;
  // count > 0 means some bin is nonzero, so both scans stop inside the histogram.
  std::size_t low = 0, high = h.size() - 1;
  while (h[low] == 0) ++low;
  while (h[high] == 0) --high;
  c.min = std::uint32_t(low), c.max = std::uint32_t(high);
  c.mean = double(sum) / double(count);
  double squares = 0;
  // Bins outside min..max are zero, so the squared deviations are summed over that range only;
  // dividing by count gives the population figure.
  for (std::size_t v = low; v <= high; ++v) squares += double(h[v]) * (double(v) - c.mean) * (double(v) - c.mean);
  c.stddev = std::sqrt(squares / double(count));
}

// The channels named, each with its white level and an empty histogram;
// the vectors of an earlier picture are kept, so no allocation repeats.
void setChannels(std::vector<ChannelStats>& c, std::initializer_list<const char*> names,
                 std::initializer_list<std::uint32_t> whites) {
  // resize keeps the existing entries and their histogram capacity; names and whites are read in
  // step and must have equal lengths.
  c.resize(names.size());
  auto white = whites.begin();
  std::size_t i = 0;
  for (const char* name : names) {
    ChannelStats& one = c[i++];
    one.name = name;
    one.whiteLevel = *white++;
    one.count = one.atZero = one.atWhite = 0;
    one.min = one.max = 0;
    one.mean = one.stddev = 0;
    // assign refills with zeros without freeing, so a histogram of the same size reuses its
    // memory.
    one.histogram.assign(one.whiteLevel + 1, 0);
  }
}

}  // namespace

PictureStats pictureStats(const RawPicture& picture) {
  PictureStats stats;
  fillPictureStats(picture, stats);
  return stats;
}

void fillPictureStats(const RawPicture& picture, PictureStats& stats) {
  stats.error = pictureProblem(picture);
  if (!stats.ok()) {
    stats.channels.clear();
    return;
  }
  // An empty error means the format was found and the byte count matches, which the pointer and
  // the indexing below rely on.
  const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
  const std::size_t width = picture.width, stride = width * format.bytesPerPixel;
  const std::uint8_t* in = picture.bytes.data();
  std::vector<ChannelStats>& c = stats.channels;
  switch (format.layout) {
    case PixelLayout::Bayer8:
    case PixelLayout::Bayer10:
    case PixelLayout::BayerDpcm8: {
      const std::uint32_t white = whiteLevel(format);
      setChannels(c, {"R", "Gr", "Gb", "B"}, {white, white, white, white});
      const auto lines = bayerChannels(format.order);
      // Kept per thread across calls, so a run of DPCM pictures of one width allocates once.
      thread_local std::vector<std::uint16_t> decoded;
      if (format.layout == PixelLayout::BayerDpcm8) decoded.resize(width);
      for (std::size_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* line = in + y * stride;
        // Row parity picks the channel pair from bayerChannels(); column parity is handled inside
        // countLine().
        std::uint64_t* even = c[std::size_t(lines[y & 1][0])].histogram.data();
        std::uint64_t* odd = c[std::size_t(lines[y & 1][1])].histogram.data();
        if (format.layout == PixelLayout::Bayer8) {
          countLine(line, width, even, odd, [](const std::uint8_t* p, std::size_t x) { return p[x]; });
        } else if (format.layout == PixelLayout::Bayer10) {
          // The 0x3FF mask keeps each little-endian 16-bit sample within 0..1023.
          countLine(line, width, even, odd,
                    [](const std::uint8_t* p, std::size_t x) { return (p[2 * x] | p[2 * x + 1] << 8) & 0x3FF; });
        } else {
          // DPCM codes depend on earlier codes on their line, so each line is decoded whole before
          // counting.
          formats::decodeDpcmLine(line, width, decoded.data());
          countLine(decoded.data(), width, even, odd, [](const std::uint16_t* p, std::size_t x) { return p[x]; });
        }
      }
      break;
    }
    case PixelLayout::Rgb565Be:
    case PixelLayout::Rgb565Le: {
      setChannels(c, {"R", "G", "B"}, {31, 63, 31});
      std::uint64_t *r = c[0].histogram.data(), *g = c[1].histogram.data(), *b = c[2].histogram.data();
      const bool be = format.layout == PixelLayout::Rgb565Be;
      // Lines have no padding (stride is width times bytes per pixel), so the pixels are counted
      // as one flat run.
      const std::size_t pixels = width * picture.height;
      for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned v = be ? unsigned(in[2 * i] << 8 | in[2 * i + 1]) : unsigned(in[2 * i] | in[2 * i + 1] << 8);
        // Top 5 bits red, middle 6 green, low 5 blue, matching the 32, 64 and 32 bins.
        ++r[v >> 11], ++g[(v >> 5) & 63], ++b[v & 31];
      }
      break;
    }
    case PixelLayout::Uyvy:
    case PixelLayout::Yuyv: {
      setChannels(c, {"Y", "U", "V"}, {255, 255, 255});
      std::uint64_t* luma = c[0].histogram.data();
      // Each pixel carries its luma and one chroma byte: U on even columns, V on odd ones.
      const std::size_t lumaAt = format.layout == PixelLayout::Uyvy ? 1 : 0, chromaAt = 1 - lumaAt;
      for (std::size_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* line = in + y * stride;
        // countLine's even and odd columns are exactly the U and V samples, so they go to c[1] and
        // c[2].
        countLine(line, width, c[1].histogram.data(), c[2].histogram.data(),
                  [chromaAt](const std::uint8_t* p, std::size_t x) { return p[2 * x + chromaAt]; });
        for (std::size_t x = 0; x < width; ++x) ++luma[line[2 * x + lumaAt]];
      }
      break;
    }
  }
  for (ChannelStats& one : c) finish(one);
}

std::string statsText(const PictureStats& stats) {
  std::string text;
  for (const ChannelStats& c : stats.channels) {
    char line[256];
    // snprintf cuts a line longer than the buffer; the counts are cast to match %llu.
    std::snprintf(line, sizeof line, "%-2s min %u max %u mean %.2f sd %.2f zero %llu white %llu (%llu samples)\n",
                  c.name.c_str(), c.min, c.max, c.mean, c.stddev, static_cast<unsigned long long>(c.atZero),
                  static_cast<unsigned long long>(c.atWhite), static_cast<unsigned long long>(c.count));
    text += line;
  }
  return text;
}

std::string statsJson(const PictureStats& stats, bool histograms) {
  // ordered_json keeps keys in insertion order, so the output follows the order written here.
  nlohmann::ordered_json channels = nlohmann::ordered_json::array();
  for (const ChannelStats& c : stats.channels) {
    nlohmann::ordered_json one = {{"name", c.name},     {"white_level", c.whiteLevel}, {"count", c.count},
                                  {"min", c.min},       {"max", c.max},                {"mean", c.mean},
                                  {"stddev", c.stddev}, {"at_zero", c.atZero},         {"at_white", c.atWhite}};
    if (histograms) one["histogram"] = c.histogram;
    channels.push_back(std::move(one));
  }
  return nlohmann::ordered_json{{"channels", std::move(channels)}}.dump();
}

}  // namespace varlo::pictures
