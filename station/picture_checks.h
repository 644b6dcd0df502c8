#pragma once
// Judging a grab's pictures on the host: per-channel means, noise, clipped
// samples, defect pixels and the colour bars' mean colours, against a
// plan's limits. Pure functions of the pictures: no board is asked.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pictures/picture_record.h"
#include "pictures/raw_picture.h"
#include "station/check_result.h"
#include "station/plan.h"

namespace varlo::station {

// A picture of a grab with its record (bytes owned).
struct GrabbedPicture {
  std::vector<std::uint8_t> bytes;
  pictures::PictureRecord record;
  pictures::RawPicture raw() const {
    return {bytes, record.format, record.width, record.height};
  }
};

// The defect pixels of a Bayer picture: a sample further than `threshold`
// code values from the median of its eight nearest same-colour neighbours
// (two pixels away; fewer at the picture's edges). `count` receives how
// many there are; at most `keep` are returned, in line order.
std::vector<DefectPixel> findDefects(const pictures::RawPicture& picture, std::uint32_t threshold,
                                     std::uint64_t& count, std::size_t keep = 1000);

// The mean colour of each of the eight vertical colour bars, as fractions
// of the white level (R, G, B; the two greens of a Bayer picture averaged),
// taken over the middle half of each bar, and the bar colours expected.
struct BarColour {
  std::string name;           // "white", "yellow", ... "black"
  double expected[3] = {};    // R, G, B, 0 to 1
  double measured[3] = {};
  double deviation = 0;       // the largest |measured - expected| of the three
};
std::vector<BarColour> colourBarMeans(const pictures::RawPicture& picture);

// The host's checks of a grab's pictures (mean, noise, clipped, defects,
// colour bars on the host), one result per check and channel as the plan
// asks for them. A check's measured value is the worst over the pictures;
// a failed check names the first picture that failed it. Pictures that are
// not whole are not judged (the grab's "whole" check fails for them); a
// check left with no picture to judge is incomplete.
std::vector<CheckResult> judgePictures(const PictureChecks& checks, std::span<const GrabbedPicture> pictures);

// The same one picture at a time, as a grab brings them: nothing is kept
// of a picture once judged, so a grab needs one picture buffer however
// many pictures it judges.
class PictureJudge {
 public:
  explicit PictureJudge(const PictureChecks& checks);
  ~PictureJudge();
  PictureJudge(PictureJudge&&) noexcept;
  PictureJudge& operator=(PictureJudge&&) noexcept;
  // Judges picture `index` of the grab (from 0). True when a check failed
  // for the first time on it: that check's result will name this picture,
  // so whoever keeps failed pictures keeps this one.
  bool add(const GrabbedPicture& picture, int index);
  std::vector<CheckResult> results() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varlo::station
