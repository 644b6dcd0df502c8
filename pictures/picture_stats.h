#pragma once
// Statistics of a picture's samples, per CFA channel of a Bayer picture
// (R, Gr, Gb, B: Gr is the green beside red on its line) or per plane (R, G,
// B of RGB565; Y, U, V of YUV 4:2:2, U and V once per pixel pair). One pass
// over the picture fills a histogram per channel, one bin per code value;
// the rest follows from the histograms.
#include <cstdint>
#include <string>
#include <vector>

#include "pictures/raw_picture.h"

namespace varlo::pictures {

struct ChannelStats {
  std::string name;             // "R", "Gr", "Gb", "B"; "R", "G", "B"; "Y", "U", "V"
  std::uint32_t whiteLevel = 0; // the largest code: 255 or 1023 (Bayer), 31 or 63 (RGB565), 255 (YUV)
  std::uint64_t count = 0;      // samples
  std::uint32_t min = 0, max = 0;
  double mean = 0;
  double stddev = 0;            // population standard deviation
  std::uint64_t atZero = 0, atWhite = 0;
  std::vector<std::uint64_t> histogram;  // whiteLevel + 1 bins
};

struct PictureStats {
  std::vector<ChannelStats> channels;
  std::string error;  // why there are none (pictureProblem()); empty on success
  bool ok() const { return error.empty(); }
};

PictureStats pictureStats(const RawPicture& picture);
// The same into `stats`, whose vectors are reused: a grab's pictures one
// after the other allocate nothing after the first.
void fillPictureStats(const RawPicture& picture, PictureStats& stats);

// One line per channel: "R  min 0 max 1023 mean 511.50 sd 295.60 zero 4 white 4 (16384 samples)".
std::string statsText(const PictureStats& stats);
// One JSON object (one line): {"channels":[{"name":"R","white_level":1023,
// "count":..., "min":..., "max":..., "mean":..., "stddev":..., "at_zero":...,
// "at_white":..., "histogram":[...]}, ...]}; the histograms only when asked.
std::string statsJson(const PictureStats& stats, bool histograms = true);

}  // namespace varlo::pictures
