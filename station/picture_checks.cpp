#include "station/picture_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "pictures/picture_stats.h"

namespace varlo::station {
namespace {

// The channel name of each Bayer site by line and column parity, as the
// picture statistics name them (Gr: the green on the red line).
std::array<std::array<const char*, 2>, 2> siteChannels(formats::BayerOrder order) {
  const std::array<std::uint8_t, 4> cfa = pictures::cfaColours(order);
  std::array<std::array<const char*, 2>, 2> names{};
  for (int line = 0; line < 2; ++line) {
    const bool redLine = cfa[2 * line] == 0 || cfa[2 * line + 1] == 0;
    for (int column = 0; column < 2; ++column) {
      const std::uint8_t colour = cfa[2 * line + column];
      names[line][column] = colour == 0 ? "R" : colour == 2 ? "B" : redLine ? "Gr" : "Gb";
    }
  }
  return names;
}

// Twice the median of n values (n from 1 to 8; sorted in place): for an even
// count the sum of the two middle values.
int twiceMedian(int* values, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && values[j - 1] > values[j]; --j) std::swap(values[j - 1], values[j]);
  return n % 2 ? 2 * values[n / 2] : values[n / 2 - 1] + values[n / 2];
}

class DefectFinder {
 public:
  DefectFinder(const std::vector<std::uint16_t>& samples, const pictures::RawPicture& picture, std::uint32_t threshold,
               std::uint64_t& count, std::size_t keep)
      : s_(samples.data()),
        width_(int(picture.width)),
        height_(int(picture.height)),
        // Samples are at most 10 bits: a larger threshold finds nothing, and
        // is cut so that the sums below stay in int.
        threshold_(int(std::min<std::uint32_t>(threshold, 1 << 12))),
        names_(siteChannels(formats::findPictureFormat(picture.format)->order)),
        count_(count),
        keep_(keep) {}

  std::vector<DefectPixel> run() {
    count_ = 0;
    std::vector<std::uint8_t> candidate(std::size_t(std::max(width_, 0)));
    for (int y = 0; y < height_; ++y) {
      if (y < 2 || y >= height_ - 2 || width_ < 5) {
        for (int x = 0; x < width_; ++x) judge(x, y);
        continue;
      }
      const std::uint16_t* up = s_ + std::size_t(y - 2) * std::size_t(width_);
      const std::uint16_t* mid = up + 2 * std::size_t(width_);
      const std::uint16_t* down = mid + 2 * std::size_t(width_);
      // Eight neighbours: the median is more than the threshold above the
      // sample only when four or more neighbours are, and below it only
      // when four or more are. Pixels with fewer are passed at once; the
      // others get their median.
      const int t = threshold_;
      for (int x = 2; x < width_ - 2; ++x) {
        const int v = mid[x], high = v + t, low = v - t;
        const int above = (up[x - 2] > high) + (up[x] > high) + (up[x + 2] > high) + (mid[x - 2] > high) +
                          (mid[x + 2] > high) + (down[x - 2] > high) + (down[x] > high) + (down[x + 2] > high);
        const int below = (up[x - 2] < low) + (up[x] < low) + (up[x + 2] < low) + (mid[x - 2] < low) +
                          (mid[x + 2] < low) + (down[x - 2] < low) + (down[x] < low) + (down[x + 2] < low);
        candidate[std::size_t(x)] = (above >= 4) | (below >= 4);
      }
      judge(0, y), judge(1, y);
      for (int x = 2; x < width_ - 2; ++x)
        if (candidate[std::size_t(x)]) judge(x, y);
      judge(width_ - 2, y), judge(width_ - 1, y);
    }
    return std::move(found_);
  }

 private:
  // The sample at (x, y) against the median of its same-colour neighbours
  // two pixels away that lie in the picture.
  void judge(int x, int y) {
    int values[8];
    int n = 0;
    for (int dy = -2; dy <= 2; dy += 2)
      for (int dx = -2; dx <= 2; dx += 2) {
        const int nx = x + dx, ny = y + dy;
        if ((dx || dy) && nx >= 0 && nx < width_ && ny >= 0 && ny < height_)
          values[n++] = s_[std::size_t(ny) * std::size_t(width_) + std::size_t(nx)];
      }
    if (n == 0) return;
    const int v = s_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
    const int median2 = twiceMedian(values, n);
    if (std::abs(2 * v - median2) <= 2 * threshold_) return;
    ++count_;
    if (found_.size() < keep_)
      found_.push_back({std::uint32_t(x), std::uint32_t(y), std::uint32_t(v), std::uint32_t(median2 / 2),
                        names_[y & 1][x & 1]});
  }

  const std::uint16_t* s_;
  int width_, height_;
  int threshold_;
  std::array<std::array<const char*, 2>, 2> names_;
  std::uint64_t& count_;
  std::size_t keep_;
  std::vector<DefectPixel> found_;
};

// The virtual board's colour bars (docs/virtual-board.md, "The test
// pattern"): R, G, B of each bar in 8 bits, left to right.
struct ExpectedBar {
  const char* name;
  int r, g, b;
};
constexpr ExpectedBar kBars[8] = {
    {"white", 255, 255, 255}, {"yellow", 255, 255, 0}, {"cyan", 0, 254, 255}, {"green", 0, 254, 0},
    {"magenta", 255, 1, 255}, {"red", 255, 1, 0},      {"blue", 0, 0, 255},   {"black", 0, 0, 0},
};

}  // namespace

std::vector<DefectPixel> findDefects(const pictures::RawPicture& picture, std::uint32_t threshold,
                                     std::uint64_t& count, std::size_t keep) {
  count = 0;
  const std::vector<std::uint16_t> samples = pictures::bayerSamples(picture);
  if (samples.empty()) return {};
  return DefectFinder(samples, picture, threshold, count, keep).run();
}

std::vector<BarColour> colourBarMeans(const pictures::RawPicture& picture) {
  const std::vector<std::uint16_t> samples = pictures::bayerSamples(picture);
  // The middle half of a bar needs two columns, and two lines are needed
  // for every colour of the Bayer cell.
  if (samples.empty() || picture.width < 32 || picture.height < 3) return {};
  const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
  const std::array<std::uint8_t, 4> cfa = pictures::cfaColours(format.order);
  const double white = pictures::whiteLevel(format);
  const std::size_t width = picture.width;
  std::vector<BarColour> bars;
  for (std::size_t b = 0; b < 8; ++b) {
    const std::size_t x0 = b * width / 8, x1 = (b + 1) * width / 8, quarter = (x1 - x0) / 4;
    double sums[3] = {}, counts[3] = {};
    // Every line but the last: the virtual board writes its 12-byte trailer
    // (magic, frame counter, CRC) at the start of the last line, over the
    // first bars.
    for (std::size_t y = 0; y + 1 < picture.height; ++y) {
      const std::uint16_t* line = samples.data() + y * width;
      for (std::size_t x = x0 + quarter; x < x1 - quarter; ++x) {
        const std::uint8_t colour = cfa[(y & 1) * 2 + (x & 1)];
        sums[colour] += line[x];
        counts[colour] += 1;
      }
    }
    BarColour bar;
    bar.name = kBars[b].name;
    const int expected[3] = {kBars[b].r, kBars[b].g, kBars[b].b};
    for (int c = 0; c < 3; ++c) {
      bar.expected[c] = expected[c] / 255.0;
      bar.measured[c] = counts[c] > 0 ? sums[c] / counts[c] / white : 0;
      bar.deviation = std::max(bar.deviation, std::abs(bar.measured[c] - bar.expected[c]));
    }
    bars.push_back(std::move(bar));
  }
  return bars;
}

namespace {

// One check judged over the pictures: the worst value (the furthest beyond
// its limits, or the nearest to them when all are within) and the first
// picture that failed.
struct Judged {
  Judged(std::string name, Limits range) : check(std::move(name)), limits(range) {}
  std::string check;
  Limits limits;
  bool judged = false;
  double worst = 0;
  double worstExcess = -std::numeric_limits<double>::infinity();
  int worstPicture = -1;
  int firstFailed = -1;
  double firstFailedValue = 0;
  std::string incomplete;  // why the check could not be judged

  void add(double value, int picture) {
    double excess = -std::numeric_limits<double>::infinity();
    if (limits.min) excess = std::max(excess, *limits.min - value);
    if (limits.max) excess = std::max(excess, value - *limits.max);
    if (!judged || excess > worstExcess) worst = value, worstExcess = excess, worstPicture = picture;
    judged = true;
    if (!limits.contains(value) && firstFailed < 0) firstFailed = picture, firstFailedValue = value;
  }

  CheckResult result() const {
    CheckResult r;
    r.check = check;
    r.limits = limits.text();
    r.low = limits.min;
    r.high = limits.max;
    if (!incomplete.empty() || !judged) {
      r.verdict = Verdict::incomplete;
      r.reason = incomplete.empty() ? "no whole picture to judge" : incomplete;
      return r;
    }
    r.measured = worst;
    r.measuredText = valueText(worst);
    if (firstFailed < 0) {
      r.verdict = Verdict::pass;
      return r;
    }
    r.verdict = Verdict::fail;
    r.picture = firstFailed;
    r.reason = "picture " + std::to_string(firstFailed) + " gives " + valueText(firstFailedValue) + ", not " +
               (limits.min && limits.max ? "within " : "") + limits.text();
    return r;
  }
};

}  // namespace

// The checks as the judge keeps them. The mean and noise checks are made
// when the first picture is judged: its channels name them.
struct PictureJudge::State {
  explicit State(const PictureChecks& c)
      : checks(c),
        clipped{"clipped", Limits{std::nullopt, c.clippedMax}},
        defects{"defects", Limits{std::nullopt, c.defects ? std::optional<double>(double(c.defects->maxCount))
                                                          : std::nullopt}},
        bars{"colour bars (host)", Limits{std::nullopt, c.colourBars ? c.colourBars->tolerance : std::nullopt}} {}

  PictureChecks checks;
  bool channelsKnown = false;
  std::vector<std::string> channels;
  std::vector<Judged> means, noises;
  Judged clipped, defects, bars;
  pictures::PictureStats stats;
  std::vector<DefectPixel> worstDefects, failedDefects;
  std::uint64_t worstDefectCount = 0, failedDefectCount = 0;
  std::string barsFailure;

  bool needsStats() const { return !checks.mean.empty() || checks.noiseMax || checks.clippedMax; }

  // The mean checks: a channel's own limits, else those of "*"; a channel
  // asked by name that the pictures do not have stays incomplete.
  void nameChecks(std::vector<std::string> names) {
    channelsKnown = true;
    channels = std::move(names);
    for (const auto& [name, limits] : checks.mean) {
      if (name == "*") continue;
      Judged j{"mean " + name, limits};
      if (!channels.empty() && std::find(channels.begin(), channels.end(), name) == channels.end())
        j.incomplete = "the pictures have no channel " + name;
      means.push_back(std::move(j));
    }
    for (const auto& [name, limits] : checks.mean) {
      if (name != "*") continue;
      for (const std::string& channel : channels) {
        const bool own = std::any_of(checks.mean.begin(), checks.mean.end(),
                                     [&](const auto& m) { return m.first == channel; });
        if (!own) means.emplace_back("mean " + channel, limits);
      }
      // No picture to judge: the "*" check is still reported, as not finished.
      if (channels.empty()) means.emplace_back("mean *", limits);
    }
    // In the channels' order.
    std::stable_sort(means.begin(), means.end(), [&](const Judged& a, const Judged& b) {
      auto place = [&](const Judged& j) {
        return std::find(channels.begin(), channels.end(), j.check.substr(5)) - channels.begin();
      };
      return place(a) < place(b);
    });
    if (checks.noiseMax) {
      for (const std::string& channel : channels)
        noises.emplace_back("noise " + channel, Limits{std::nullopt, checks.noiseMax});
      if (channels.empty()) noises.emplace_back("noise *", Limits{std::nullopt, checks.noiseMax});
    }
  }

  // Judges one picture; true when a check failed first on it.
  bool add(const pictures::RawPicture& raw, int index) {
    bool firstFailure = false;
    auto judge = [&](Judged& j, double value) {
      const bool failedBefore = j.firstFailed >= 0;
      j.add(value, index);
      if (!failedBefore && j.firstFailed >= 0) firstFailure = true;
    };
    if (needsStats()) {
      pictures::fillPictureStats(raw, stats);
      if (!channelsKnown) {
        std::vector<std::string> names;
        for (const pictures::ChannelStats& c : stats.channels) names.push_back(c.name);
        nameChecks(std::move(names));
      }
      auto channel = [&](const std::string& check, std::size_t prefix) -> const pictures::ChannelStats* {
        for (const pictures::ChannelStats& c : stats.channels)
          if (check.compare(prefix, std::string::npos, c.name) == 0) return &c;
        return nullptr;
      };
      for (Judged& j : means)
        if (const pictures::ChannelStats* c = channel(j.check, 5)) judge(j, c->mean);
      for (Judged& j : noises)
        if (const pictures::ChannelStats* c = channel(j.check, 6)) judge(j, c->stddev);
      if (checks.clippedMax) {
        std::uint64_t white = 0, count = 0;
        for (const pictures::ChannelStats& c : stats.channels) white += c.atWhite, count += c.count;
        if (count > 0) judge(clipped, double(white) / double(count));
      }
    }
    if (checks.defects) {
      std::uint64_t count = 0;
      std::vector<DefectPixel> found = findDefects(raw, checks.defects->threshold, count);
      const bool failedBefore = defects.firstFailed >= 0;
      const int worstBefore = defects.worstPicture;
      judge(defects, double(count));
      if (defects.worstPicture != worstBefore) worstDefects = found, worstDefectCount = count;
      if (!failedBefore && defects.firstFailed >= 0) failedDefects = std::move(found), failedDefectCount = count;
    }
    if (checks.colourBars && checks.colourBars->tolerance) {
      const std::vector<BarColour> measured = colourBarMeans(raw);
      if (measured.empty()) {
        bars.incomplete = "picture " + std::to_string(index) + " is too small for eight colour bars";
      } else {
        const BarColour& worst = *std::max_element(measured.begin(), measured.end(), [](const auto& a, const auto& b) {
          return a.deviation < b.deviation;
        });
        const bool failedBefore = bars.firstFailed >= 0;
        judge(bars, worst.deviation);
        if (!failedBefore && bars.firstFailed >= 0) {
          char text[160];
          std::snprintf(text, sizeof text, "; the %s bar is R %.3f G %.3f B %.3f, not %.3f %.3f %.3f", worst.name.c_str(),
                        worst.measured[0], worst.measured[1], worst.measured[2], worst.expected[0], worst.expected[1],
                        worst.expected[2]);
          barsFailure = text;
        }
      }
    }
    return firstFailure;
  }
};

PictureJudge::PictureJudge(const PictureChecks& checks) : state_(std::make_unique<State>(checks)) {}
PictureJudge::~PictureJudge() = default;
PictureJudge::PictureJudge(PictureJudge&&) noexcept = default;
PictureJudge& PictureJudge::operator=(PictureJudge&&) noexcept = default;

bool PictureJudge::add(const GrabbedPicture& picture, int index) {
  if (!pictures::isWhole(picture.record)) return false;
  const pictures::RawPicture raw = picture.raw();
  if (!pictures::pictureProblem(raw).empty()) return false;
  return state_->add(raw, index);
}

std::vector<CheckResult> PictureJudge::results() const {
  // Checks of pictures that never came are named as if without channels.
  State& s = *state_;
  if (!s.channelsKnown && (!s.checks.mean.empty() || s.checks.noiseMax)) s.nameChecks({});
  const PictureChecks& checks = s.checks;
  std::vector<CheckResult> results;
  for (const Judged& j : s.means) results.push_back(j.result());
  for (const Judged& j : s.noises) results.push_back(j.result());
  if (checks.clippedMax) results.push_back(s.clipped.result());
  if (checks.defects) {
    CheckResult r = s.defects.result();
    const bool failed = r.verdict == Verdict::fail;
    r.defects = failed ? s.failedDefects : s.worstDefects;
    r.defectCount = failed ? s.failedDefectCount : s.worstDefectCount;
    if (failed) r.reason += " (threshold " + std::to_string(checks.defects->threshold) + ")";
    results.push_back(std::move(r));
  }
  if (checks.colourBars && checks.colourBars->tolerance) {
    CheckResult r = s.bars.result();
    if (r.verdict == Verdict::fail) r.reason += s.barsFailure;
    results.push_back(std::move(r));
  }
  return results;
}

std::vector<CheckResult> judgePictures(const PictureChecks& checks, std::span<const GrabbedPicture> pictures) {
  PictureJudge judge(checks);
  for (std::size_t i = 0; i < pictures.size(); ++i) judge.add(pictures[i], int(i));
  return judge.results();
}

}  // namespace varlo::station
