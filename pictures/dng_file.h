#pragma once
// DNG 1.4 files of Bayer pictures, written with libtiff: one raw IFD (CFA,
// uncompressed, one strip), the picture's samples as they came (8 bits, or
// 10-bit and DPCM-decoded samples in 16 bits), the Bayer order as
// CFAPattern, WhiteLevel 255 or 1023, the black level given, and the
// colour tags a raw developer needs (docs/pictures.md).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pictures/raw_picture.h"

namespace varlo::pictures {

// The camera model of every DNG: Model and UniqueCameraModel, followed by
// the sensor's name when one is given.
inline constexpr const char* kCameraModel = "Varlo H6W2";

struct DngOptions {
  std::uint32_t blackLevel = 0;  // BlackLevel; below the FORMAT's white level
  std::string sensor;            // appended to the camera model when given
  std::string description;       // ImageDescription (varlo puts the picture's record there)
  std::string dateTime;          // DateTime, "YYYY:MM:DD HH:MM:SS"; none when empty
  std::optional<std::uint32_t> imageNumber;  // ImageNumber (the picture's number in its session)
  std::string software;          // Software
};

struct DngFile {
  std::vector<std::uint8_t> bytes;  // the whole file; empty on failure
  std::string error;                // why there is none; empty on success
  bool ok() const { return error.empty(); }
};

// Whether this build writes DNG files (it needs libtiff).
bool dngAvailable();

// The DNG file of a Bayer picture (8-bit, 10-bit or DPCM-coded), in memory.
// A picture with a problem (pictureProblem()), a FORMAT that is not Bayer,
// or a black level not below the white level is refused with the reason.
DngFile makeDng(const RawPicture& picture, const DngOptions& options);

// Takes the next bytes of a file; returns why they could not be kept, empty
// when they were.
using DngSink = std::function<std::string(std::span<const std::uint8_t>)>;

// The same file as makeDng()'s, byte for byte, given to `write` in pieces
// (the directory and its values, then the samples a block of lines at a
// time) without the whole file in memory. Returns makeDng()'s refusal or
// `write`'s error; empty when the file was written whole.
std::string writeDng(const RawPicture& picture, const DngOptions& options, const DngSink& write);

}  // namespace varlo::pictures
