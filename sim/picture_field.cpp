/*
 * Turns the user's picture-source text into a PictureField, prints it back, and renders that field
 * as frames in the three Bayer layouts. Each parser returns an error text, which is empty on
 * success, and writes its output only once the whole text has been read. writeField shades each
 * line from a Shading computed per frame and adds Gaussian noise looked up in a shared quantile
 * table. Each 64-bit SplitMix draw indexes that table four times, and the generator is seeded from
 * the frame counter. It then overwrites planted pixels and packs the line for the layout.
 * FieldFrames reuses one still frame when there is no noise, and otherwise keeps up to two buffers
 * that it rewrites once no caller holds them.
 */
#include "sim/picture_field.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "formats/picture_formats.h"
#include "sim/test_pattern.h"

namespace varlo::sim {
namespace {

using formats::PixelLayout;

// Built by appends: GCC 12 misreads "literal" + std::string&& here (-Wrestrict).
std::string quoted(std::string_view text) {
  // Wraps the text in single quotes for error messages; quotes inside it are not escaped.
  std::string out(1, '\'');
  out.append(text);
  out += '\'';
  return out;
}

// A plain decimal number (digits, a point, an exponent); no hex, inf or nan.
std::optional<double> parseNumber(std::string_view text) {
  // The character filter rejects what strtod would also accept, such as hex, "inf", "nan" and
  // leading spaces; the length cap bounds the copy below.
  if (text.empty() || text.size() > 40 || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
    return std::nullopt;
  // strtod needs a NUL-terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The end check rejects texts strtod reads only in part, such as "1e" or "1.2.3", and texts it
  // cannot read at all, such as "."; isfinite rejects overflow such as "1e400".
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// from_chars into an unsigned type rejects signs and values above 2^32 - 1; the end check rejects
// trailing text such as "12a" or a space.
std::optional<uint32_t> parseCoordinate(std::string_view text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parseFraction(std::string_view text) {
  const auto value = parseNumber(text);
  if (!value || *value < 0 || *value > 1) return std::nullopt;
  return value;
}

// %.15g prints 0.1 as "0.1" rather than its full binary expansion, so a level typed by the user
// reads back the same.
std::string numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Writes sites in the form parsePixelSites reads, e.g. {3,4},{10,2} gives "3,4;10,2".
std::string sitesText(const std::vector<PixelSite>& sites) {
  std::string out;
  for (const PixelSite& s : sites) {
    if (!out.empty()) out += ';';
    out.append(std::to_string(s.x)).append(1, ',').append(std::to_string(s.y));
  }
  return out;
}

// The inverse of the standard normal distribution (Acklam's rational
// approximation, relative error below 1.2e-9), for 0 < p < 1.
double normalQuantile(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01,  -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  auto tail = [&](double q) {
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  };
  // Below the cut-off the tail form is used; the upper tail reuses it on 1 - p with the sign
  // flipped, by the symmetry of the normal distribution. At p = 0.5, q is 0 and the result is 0.
  if (p < 0.02425) return tail(std::sqrt(-2 * std::log(p)));
  if (p > 1 - 0.02425) return -tail(std::sqrt(-2 * std::log(1 - p)));
  const double q = p - 0.5, r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

// Standard normal values at the 65536 equally likely quantiles: a 16-bit
// random number picks one, so four come from each 64-bit draw.
using NormalTable = std::array<float, 65536>;
const NormalTable& normalTable() {
  // The table is built once, on the first call, as a function-local static. Entry i uses the
  // midpoint (i + 0.5) / 65536, so p is never 0 or 1 and log stays finite.
  static const NormalTable table = [] {
    NormalTable t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(normalQuantile((double(i) + 0.5) / 65536.0));
    return t;
  }();
  return table;
}

// SplitMix64: small, fast and good enough for picture noise.
struct SplitMix {
  uint64_t state;
  // Each call advances the state by a fixed step and mixes it, so a given seed always yields the
  // same sequence.
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Where the level of a line comes from: white x level x (1 - falloff x r^2).
struct Shading {
  double top = 0;       // white x level
  double perR2 = 0;     // top x falloff / (corner distance)^2
  // The picture centre in pixel coordinates; a width of 4 gives cx = 1.5, between the two middle
  // pixels.
  double cx = 0, cy = 0;
};

// Example: width 5, height 3, level 0.5, falloff 0.2, white 1023 gives top 511.5, cx 2, cy 1,
// corner 5, perR2 20.46. Pixel (0,0) then gets 511.5 - 20.46 x 5 = 409.2, i.e. 0.8 of top. A 1x1
// picture has corner 0, so it gets no falloff and no division by zero.
Shading shadingOf(const PictureField& field, uint32_t width, uint32_t height, uint32_t white) {
  Shading s;
  s.top = field.kind == FieldKind::dark ? 0.0 : field.level * white;
  s.cx = (double(width) - 1) / 2, s.cy = (double(height) - 1) / 2;
  const double corner = s.cx * s.cx + s.cy * s.cy;
  if (field.kind == FieldKind::uneven && corner > 0) s.perR2 = s.top * field.falloff / corner;
  return s;
}

// To the nearest code value (halves up), clipped to 0..white; without
// branches, so that a line's loop vectorises.
inline uint32_t roundSample(double v, uint32_t white) {
  // The max with 0 comes before the cast so that a negative value is never converted to unsigned.
  // Example: 1022.6 gives 1023, and -3 gives 0.
  return std::min(static_cast<uint32_t>(std::max(v + 0.5, 0.0)), white);
}

}  // namespace

// Example: "uneven:0.5:0.2" gives name "uneven" and values {"0.5","0.2"}; "dark" has no colon and
// no values. "flat:" gives one empty value, which parseFraction then rejects.
std::string parseFieldKind(std::string_view text, PictureField& field) {
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  std::vector<std::string_view> values;
  for (size_t at = colon; at != std::string_view::npos;) {
    const size_t next = text.find(':', at + 1);
    values.push_back(text.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
    at = next;
  }
  // 99 marks an unknown name; no kind takes that many values.
  const size_t wanted = name == "flat" ? 1 : name == "dark" ? 0 : name == "uneven" ? 2 : 99;
  if (wanted == 99)
    return "unknown field " + quoted(text) + ": use flat:LEVEL, dark or uneven:LEVEL:FALLOFF";
  if (values.size() != wanted)
    return "field " + quoted(text) + ": " + std::string(name) +
           (wanted == 0 ? " takes no values" : wanted == 1 ? " takes one value, flat:LEVEL" : " takes two values, uneven:LEVEL:FALLOFF");
  // Working on a copy leaves the caller's field untouched on any error; its noise and planted
  // pixels are carried over. Resetting level and falloff gives dark a level of 0 and flat a
  // falloff of 0, which keeps comparisons and printed texts consistent.
  PictureField out = field;
  out.kind = name == "flat" ? FieldKind::flat : name == "dark" ? FieldKind::dark : FieldKind::uneven;
  out.level = 0, out.falloff = 0;
  if (wanted >= 1) {
    const auto level = parseFraction(values[0]);
    if (!level) return "field " + quoted(text) + ": LEVEL " + quoted(values[0]) + " is not a fraction from 0 to 1";
    out.level = *level;
  }
  if (wanted == 2) {
    const auto falloff = parseFraction(values[1]);
    if (!falloff)
      return "field " + quoted(text) + ": FALLOFF " + quoted(values[1]) + " is not a fraction from 0 to 1";
    out.falloff = *falloff;
  }
  field = std::move(out);
  return {};
}

std::string parseFieldNoise(std::string_view text, double& noise) {
  const auto value = parseNumber(text);
  if (!value || *value < 0 || *value > 1023)
    return "noise " + quoted(text) + " is not a standard deviation from 0 to 1023 code values";
  noise = *value;
  return {};
}

// All or nothing: sites are appended only after every pair parses. An empty text or a trailing ';'
// yields an empty pair and an error. The error quotes the whole text as well when it holds more
// than one pair.
std::string parsePixelSites(std::string_view text, std::vector<PixelSite>& sites) {
  std::vector<PixelSite> parsed;
  for (size_t start = 0;;) {
    const size_t end = text.find(';', start);
    const std::string_view one = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t comma = one.find(',');
    const auto x = comma == std::string_view::npos ? std::nullopt : parseCoordinate(one.substr(0, comma));
    const auto y = comma == std::string_view::npos ? std::nullopt : parseCoordinate(one.substr(comma + 1));
    if (!x || !y)
      return "pixel " + quoted(one) + (one.size() == text.size() ? "" : " in " + quoted(text)) +
             " is not X,Y (two decimal coordinates)";
    parsed.push_back({*x, *y});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  sites.insert(sites.end(), parsed.begin(), parsed.end());
  return {};
}

// Words are split on spaces, and runs of spaces are skipped. A repeated noise word keeps the last
// value, while hot and dead lists accumulate. A second kind word is an error before it is parsed,
// and the first error ends the scan. Extras without a kind and without bars count as "no picture".
// Bars alone leave field empty, which means the bars.
PictureSourceChoice parsePictureSource(std::string_view text) {
  PictureSourceChoice choice;
  PictureField field;
  bool bars = false, kind = false, extras = false;
  for (size_t start = 0; start < text.size();) {
    if (text[start] == ' ') {
      ++start;
      continue;
    }
    const size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    start = end;
    std::string error;
    if (word == "bars") {
      bars = true;
    } else if (word.starts_with("noise:")) {
      extras = true;
      error = parseFieldNoise(word.substr(6), field.noise);
    } else if (word.starts_with("hot:")) {
      extras = true;
      error = parsePixelSites(word.substr(4), field.hot);
    } else if (word.starts_with("dead:")) {
      extras = true;
      error = parsePixelSites(word.substr(5), field.dead);
    } else {
      if (kind) error = "two fields: " + quoted(word) + " after another";
      else error = parseFieldKind(word, field);
      kind = true;
    }
    if (!error.empty()) {
      choice.error = error;
      return choice;
    }
  }
  if (bars && (kind || extras)) choice.error = "the bars take no field, noise or planted pixels";
  else if (!bars && !kind) choice.error = "no picture: say bars, flat:LEVEL, dark or uneven:LEVEL:FALLOFF";
  else if (kind) choice.field = std::move(field);
  return choice;
}

// Inverse of parsePictureSource: noise is omitted at 0, the parser's default, and each site list
// is written as one word so that parsing rebuilds it in order.
std::string pictureSourceText(const std::optional<PictureField>& field) {
  if (!field) return "bars";
  std::string out = field->kind == FieldKind::dark   ? "dark"
                    : field->kind == FieldKind::flat ? "flat:" + numberText(field->level)
                                                     : "uneven:" + numberText(field->level) + ":" + numberText(field->falloff);
  if (field->noise > 0) out += " noise:" + numberText(field->noise);
  if (!field->hot.empty()) out += " hot:" + sitesText(field->hot);
  if (!field->dead.empty()) out += " dead:" + sitesText(field->dead);
  return out;
}

std::string fieldFormatProblem(uint32_t format) {
  // findPictureFormat may give null for an unknown code, which falls through to the error.
  const formats::PictureFormat* entry = formats::findPictureFormat(format);
  if (entry && (entry->layout == PixelLayout::Bayer8 || entry->layout == PixelLayout::Bayer10 ||
                entry->layout == PixelLayout::BayerDpcm8))
    return {};
  return "a field is made in Bayer FORMATs only (8-bit, 10-bit, DPCM), not in " + formats::describePictureFormat(format);
}

uint32_t fieldWhiteLevel(uint32_t format) {
  if (!fieldFormatProblem(format).empty()) return 0;
  // Dereferencing is valid here only because fieldFormatProblem has just found the entry.
  return formats::findPictureFormat(format)->layout == PixelLayout::Bayer8 ? 255 : 1023;
}

// Subtracts the y term first and the x term second, the same order as writeField, so the result
// matches writeField's sample before noise and planted pixels exactly.
uint32_t fieldBaseSample(const PictureField& field, uint32_t width, uint32_t height, uint32_t format, uint32_t x,
                         uint32_t y) {
  const uint32_t white = fieldWhiteLevel(format);
  const Shading s = shadingOf(field, width, height, white);
  const double dx = x - s.cx, dy = y - s.cy;
  const double top = s.top - s.perR2 * dy * dy;  // as writeField works it out
  return roundSample(top - s.perR2 * dx * dx, white);
}

bool writeField(const PictureField& field, uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter,
                std::vector<uint8_t>& out) {
  const uint64_t size = frameByteCount(width, height, format);
  if (size == 0 || !fieldFormatProblem(format).empty()) return false;
  const PixelLayout layout = formats::findPictureFormat(format)->layout;
  const uint32_t white = fieldWhiteLevel(format);
  const Shading s = shadingOf(field, width, height, white);
  const size_t lineBytes = size_t(width) * bytesPerPixel(format);
  out.resize(static_cast<size_t>(size));

  // Planted pixels by line; a dead pixel planted where a hot one is wins.
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> planted;
  // Entries are (y, x, value), and sites outside the picture are dropped. Hot sites go in before
  // dead ones, and the stable sort on y alone keeps that order within a line. So when both name
  // the same pixel, the dead write comes later and wins.
  for (const PixelSite& p : field.hot)
    if (p.x < width && p.y < height) planted.emplace_back(p.y, p.x, uint16_t(white));
  for (const PixelSite& p : field.dead)
    if (p.x < width && p.y < height) planted.emplace_back(p.y, p.x, uint16_t(0));
  std::stable_sort(planted.begin(), planted.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  // A single cursor is enough because the planted pixels are sorted by line and the lines are
  // written in order.
  auto nextPlanted = planted.begin();

  // The shading's x term once per frame; the line adds its y term.
  std::vector<double> across(width);
  for (uint32_t x = 0; x < width; ++x) {
    const double dx = x - s.cx;
    across[x] = s.perR2 * dx * dx;
  }
  const NormalTable& normal = normalTable();
  const double sd = field.noise;
  // The seed depends only on the frame counter, so the same counter reproduces the same noise.
  SplitMix random{0x5EED0000F1E1Dull ^ (uint64_t(frameCounter) << 20)};
  std::vector<uint16_t> line(width);
  for (uint32_t y = 0; y < height; ++y) {
    const double dy = y - s.cy;
    const double top = s.top - s.perR2 * dy * dy;
    if (sd > 0) {
      // Each sample takes the low 16 bits of its share of the draw as its table index, scaled by
      // the standard deviation in code values.
      auto sample = [&](uint32_t x, uint64_t r) {
        line[x] = uint16_t(roundSample(top - across[x] + sd * normal[r & 0xFFFF], white));
      };
      uint32_t x = 0;
      // Each full group of four pixels uses one draw, as r, r>>16, r>>32 and r>>48. The tail loop
      // always takes one more draw, even when no pixel remains, so each line advances the
      // generator width/4 + 1 times (integer division); changing that would change every noisy
      // frame.
      for (; x + 4 <= width; x += 4) {
        const uint64_t r = random.next();
        sample(x, r), sample(x + 1, r >> 16), sample(x + 2, r >> 32), sample(x + 3, r >> 48);
      }
      for (uint64_t r = random.next(); x < width; ++x, r >>= 16) sample(x, r);
    } else {
      for (uint32_t x = 0; x < width; ++x) line[x] = uint16_t(roundSample(top - across[x], white));
    }
    // Applied after noise, so hot pixels are exactly white and dead ones exactly 0.
    for (; nextPlanted != planted.end() && std::get<0>(*nextPlanted) == y; ++nextPlanted)
      line[std::get<1>(*nextPlanted)] = std::get<2>(*nextPlanted);
    uint8_t* p = out.data() + size_t(y) * lineBytes;
    switch (layout) {
      case PixelLayout::Bayer8:
        for (uint32_t x = 0; x < width; ++x) p[x] = uint8_t(line[x]);
        break;
      case PixelLayout::Bayer10:
        // Two bytes per sample, low byte first.
        for (uint32_t x = 0; x < width; ++x) p[2 * x] = uint8_t(line[x]), p[2 * x + 1] = uint8_t(line[x] >> 8);
        break;
      default:
        // Only BayerDpcm8 reaches this branch, since fieldFormatProblem admits just the three
        // Bayer layouts.
        encodeDpcmLine(line.data(), width, p);
        break;
    }
  }
  return true;
}

FieldFrames::Frame FieldFrames::next(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter,
                                      size_t block) {
  // A block of 0 is treated as 1, which keeps the padding division defined.
  block = std::max<size_t>(block, 1);
  const uint64_t size = frameByteCount(width, height, format);
  if (size == 0 || !fieldFormatProblem(format).empty()) return nullptr;
  // A change of shape drops the still frame. Kept noisy buffers need no reset because make
  // rewrites and resizes them in full.
  if (width != width_ || height != height_ || format != format_ || block != block_) {
    width_ = width, height_ = height, format_ = format, block_ = block;
    still_.reset();
  }
  // Rounds the frame up to whole blocks, e.g. 1000 bytes with block 512 gives 1024.
  const size_t padded = (static_cast<size_t>(size) + block - 1) / block * block;
  auto make = [&](std::vector<uint8_t>& out) {
    writeField(field_, width, height, format, frameCounter, out);
    out.resize(padded, 0);
  };
  // Without noise the frame counter changes nothing in writeField, so the same still frame is
  // returned for every counter.
  if (field_.noise <= 0) {
    if (!still_) {
      still_ = std::make_shared<std::vector<uint8_t>>();
      make(*still_);
    }
    return still_;
  }
  std::shared_ptr<std::vector<uint8_t>> free;
  // A use count of 1 means only this object holds the buffer; if several qualify, the last one is
  // taken.
  for (auto& b : buffers_)
    if (b.use_count() == 1) free = b;
  if (!free) {
    free = std::make_shared<std::vector<uint8_t>>();
    // Once kKeptBuffers are kept and all are still held, each frame gets a new buffer that is not
    // kept.
    if (buffers_.size() < kKeptBuffers) buffers_.push_back(free);
  }
  make(*free);
  return free;
}

}  // namespace varlo::sim
