#include "pictures/picture_stats.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>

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

// Adds one line of samples, even columns to `even`, odd ones to `odd`.
template <class T, class Sample>
void countLine(const T* in, std::size_t width, std::uint64_t* even, std::uint64_t* odd, Sample sample) {
  std::size_t x = 0;
  for (; x + 1 < width; x += 2) {
    ++even[sample(in, x)];
    ++odd[sample(in, x + 1)];
  }
  if (x < width) ++even[sample(in, x)];
}

void finish(ChannelStats& c) {
  const std::vector<std::uint64_t>& h = c.histogram;
  std::uint64_t count = 0, sum = 0;
  for (std::size_t v = 0; v < h.size(); ++v) count += h[v], sum += h[v] * v;
  c.count = count;
  c.atZero = h.front();
  c.atWhite = h.back();
  if (count == 0) return;
  std::size_t low = 0, high = h.size() - 1;
  while (h[low] == 0) ++low;
  while (h[high] == 0) --high;
  c.min = std::uint32_t(low), c.max = std::uint32_t(high);
  c.mean = double(sum) / double(count);
  double squares = 0;
  for (std::size_t v = low; v <= high; ++v) squares += double(h[v]) * (double(v) - c.mean) * (double(v) - c.mean);
  c.stddev = std::sqrt(squares / double(count));
}

ChannelStats channel(const char* name, std::uint32_t white) {
  ChannelStats c;
  c.name = name;
  c.whiteLevel = white;
  c.histogram.assign(white + 1, 0);
  return c;
}

}  // namespace

PictureStats pictureStats(const RawPicture& picture) {
  PictureStats stats;
  stats.error = pictureProblem(picture);
  if (!stats.ok()) return stats;
  const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
  const std::size_t width = picture.width, stride = width * format.bytesPerPixel;
  const std::uint8_t* in = picture.bytes.data();
  std::vector<ChannelStats>& c = stats.channels;
  switch (format.layout) {
    case PixelLayout::Bayer8:
    case PixelLayout::Bayer10:
    case PixelLayout::BayerDpcm8: {
      const std::uint32_t white = whiteLevel(format);
      c = {channel("R", white), channel("Gr", white), channel("Gb", white), channel("B", white)};
      const auto lines = bayerChannels(format.order);
      std::vector<std::uint16_t> decoded(format.layout == PixelLayout::BayerDpcm8 ? width : 0);
      for (std::size_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* line = in + y * stride;
        std::uint64_t* even = c[std::size_t(lines[y & 1][0])].histogram.data();
        std::uint64_t* odd = c[std::size_t(lines[y & 1][1])].histogram.data();
        if (format.layout == PixelLayout::Bayer8) {
          countLine(line, width, even, odd, [](const std::uint8_t* p, std::size_t x) { return p[x]; });
        } else if (format.layout == PixelLayout::Bayer10) {
          countLine(line, width, even, odd,
                    [](const std::uint8_t* p, std::size_t x) { return (p[2 * x] | p[2 * x + 1] << 8) & 0x3FF; });
        } else {
          formats::decodeDpcmLine(line, width, decoded.data());
          countLine(decoded.data(), width, even, odd, [](const std::uint16_t* p, std::size_t x) { return p[x]; });
        }
      }
      break;
    }
    case PixelLayout::Rgb565Be:
    case PixelLayout::Rgb565Le: {
      c = {channel("R", 31), channel("G", 63), channel("B", 31)};
      std::uint64_t *r = c[0].histogram.data(), *g = c[1].histogram.data(), *b = c[2].histogram.data();
      const bool be = format.layout == PixelLayout::Rgb565Be;
      const std::size_t pixels = width * picture.height;
      for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned v = be ? unsigned(in[2 * i] << 8 | in[2 * i + 1]) : unsigned(in[2 * i] | in[2 * i + 1] << 8);
        ++r[v >> 11], ++g[(v >> 5) & 63], ++b[v & 31];
      }
      break;
    }
    case PixelLayout::Uyvy:
    case PixelLayout::Yuyv: {
      c = {channel("Y", 255), channel("U", 255), channel("V", 255)};
      std::uint64_t* luma = c[0].histogram.data();
      // Each pixel carries its luma and one chroma byte: U on even columns, V on odd ones.
      const std::size_t lumaAt = format.layout == PixelLayout::Uyvy ? 1 : 0, chromaAt = 1 - lumaAt;
      for (std::size_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* line = in + y * stride;
        countLine(line, width, c[1].histogram.data(), c[2].histogram.data(),
                  [chromaAt](const std::uint8_t* p, std::size_t x) { return p[2 * x + chromaAt]; });
        for (std::size_t x = 0; x < width; ++x) ++luma[line[2 * x + lumaAt]];
      }
      break;
    }
  }
  for (ChannelStats& one : c) finish(one);
  return stats;
}

std::string statsText(const PictureStats& stats) {
  std::string text;
  for (const ChannelStats& c : stats.channels) {
    char line[256];
    std::snprintf(line, sizeof line, "%-2s min %u max %u mean %.2f sd %.2f zero %llu white %llu (%llu samples)\n",
                  c.name.c_str(), c.min, c.max, c.mean, c.stddev, static_cast<unsigned long long>(c.atZero),
                  static_cast<unsigned long long>(c.atWhite), static_cast<unsigned long long>(c.count));
    text += line;
  }
  return text;
}

std::string statsJson(const PictureStats& stats, bool histograms) {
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
