// Exports of pictures as imaging tools keep them: a picture's DNG file and
// its statistics, made by pictures/ (the code varlo grab uses). They need
// no board.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "build_version.h"
#include "formats/picture_formats.h"
#include "pictures/dng_file.h"
#include "pictures/picture_record.h"
#include "pictures/picture_stats.h"
#include "pictures/raw_picture.h"

using namespace varlo;

namespace {

// The picture the arguments give, when they can be one (pointers and sizes
// checked; whether its bytes fit its FORMAT is pictureProblem()'s).
std::optional<pictures::RawPicture> pictureOf(const uint8_t* bytes, uint32_t byteCount, int format, int width,
                                              int height) {
  // A null pointer is accepted only with a zero byte count, which gives an empty picture; a
  // negative width or height gives no picture at all.
  if ((!bytes && byteCount > 0) || width < 0 || height < 0) return std::nullopt;
  // A format of zero or below becomes 0, which findPictureFormat() treats as no format. With a
  // null pointer the byte count is forced to 0, so the span never claims bytes it does not have.
  return pictures::RawPicture{{bytes, bytes ? byteCount : 0}, format > 0 ? uint32_t(format) : 0, uint32_t(width),
                              uint32_t(height)};
}

}  // namespace

extern "C" {

// Returns the DNG file's size in bytes, or a negative result code. The file is copied out only
// when the buffer is large enough, so a call with a null buffer and a capacity of 0 asks for the
// size, and a second call fetches the file.
VARLO_API int makePictureDng(const uint8_t* bytes, uint32_t byteCount, int format, int width, int height,
                             int blackLevel, const char* sensor, const char* record, uint8_t* fileOut,
                             uint32_t capacity) {
  const std::optional<pictures::RawPicture> picture = pictureOf(bytes, byteCount, format, width, height);
  if (!picture || blackLevel < 0 || (!fileOut && capacity > 0)) return VARLO_PICTURE_BAD_ARGUMENT;
  if (!pictures::dngAvailable()) return VARLO_PICTURE_NOT_IN_BUILD;
  if (!pictures::pictureProblem(*picture).empty()) return VARLO_PICTURE_UNREADABLE;
  const formats::PictureFormat* entry = formats::findPictureFormat(picture->format);
  if (entry->order == formats::BayerOrder::None) return VARLO_PICTURE_NOT_BAYER;
  // The black level must lie strictly below the format's white level; a black level equal to it is
  // rejected.
  if (uint32_t(blackLevel) >= pictures::whiteLevel(*entry)) return VARLO_PICTURE_BAD_BLACK_LEVEL;
  pictures::DngOptions options;
  options.blackLevel = uint32_t(blackLevel);
  options.sensor = sensor ? sensor : "";
  options.software = "varlo " VARLO_VERSION_TEXT;
  // A null or empty record leaves the description, date and image number as DngOptions has them. A
  // non-empty record that recordTags() cannot read fails the whole call.
  if (record && *record) {
    const std::optional<pictures::RecordTags> tags = pictures::recordTags(record);
    if (!tags) return VARLO_PICTURE_BAD_RECORD;
    options.description = tags->description;
    options.dateTime = tags->dateTime;
    options.imageNumber = tags->imageNumber;
  }
  const pictures::DngFile file = pictures::makeDng(*picture, options);
  // The size is returned as an int, so a file larger than INT_MAX is refused rather than reported
  // wrongly.
  if (!file.ok() || file.bytes.size() > size_t(INT_MAX)) return VARLO_PICTURE_NOT_MADE;
  // When the buffer is too small, nothing is written but the size is still returned.
  if (fileOut && file.bytes.size() <= capacity) std::memcpy(fileOut, file.bytes.data(), file.bytes.size());
  return int(file.bytes.size());
}

VARLO_API int getPictureStats(const uint8_t* bytes, uint32_t byteCount, int format, int width, int height,
                              VarloChannelStats* channels, int channelCapacity, uint64_t* histograms,
                              uint32_t histogramCapacity) {
  const std::optional<pictures::RawPicture> picture = pictureOf(bytes, byteCount, format, width, height);
  if (!picture || !channels || !histograms) return VARLO_PICTURE_BAD_ARGUMENT;
  const pictures::PictureStats stats = pictures::pictureStats(*picture);
  if (!stats.ok()) return VARLO_PICTURE_UNREADABLE;
  const size_t count = stats.channels.size();
  // Dividing the capacity avoids overflowing count times VARLO_STATS_BINS. For example, with 3
  // channels, a capacity of 3*VARLO_STATS_BINS-1 holds only 2 whole histograms and fails the
  // check.
  if (channelCapacity < 0 || size_t(channelCapacity) < count || histogramCapacity / VARLO_STATS_BINS < count)
    return VARLO_PICTURE_ROOM_TOO_SMALL;
  for (size_t i = 0; i < count; ++i) {
    const pictures::ChannelStats& made = stats.channels[i];
    VarloChannelStats& out = channels[i];
    // Zeroing the structure first leaves the name NUL-terminated, because strncpy copies at most
    // sizeof name - 1 bytes.
    out = {};
    std::strncpy(out.name, made.name.c_str(), sizeof out.name - 1);
    out.whiteLevel = made.whiteLevel;
    out.min = made.min;
    out.max = made.max;
    out.count = made.count;
    out.atZero = made.atZero;
    out.atWhite = made.atWhite;
    out.mean = made.mean;
    out.stddev = made.stddev;
    // Histograms are laid out channel after channel, with channel i starting at bin
    // i*VARLO_STATS_BINS.
    uint64_t* bins = histograms + i * VARLO_STATS_BINS;
    const size_t used = std::min<size_t>(made.histogram.size(), VARLO_STATS_BINS);
    // A longer histogram is cut to VARLO_STATS_BINS bins, and a shorter one is padded with zeros
    // up to that count.
    std::fill(std::copy_n(made.histogram.begin(), used, bins), bins + VARLO_STATS_BINS, 0);
  }
  return int(count);
}

}  // extern "C"
