#pragma once
// A field that the virtual board may send instead of its colour bars: a
// flat, dark or unevenly lit picture in a Bayer FORMAT, the same level in
// every CFA channel, with optional Gaussian noise and planted hot and dead
// pixels, so that the host's picture checks (means, noise, clipped samples,
// defect pixels) can be tried. A field carries no trailer. The texts and the
// values are described in docs/virtual-board.md.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::sim {

enum class FieldKind { flat, dark, uneven };

struct PixelSite {
  uint32_t x = 0, y = 0;
  bool operator==(const PixelSite&) const = default;
};

struct PictureField {
  FieldKind kind = FieldKind::flat;
  double level = 0.5;    // fraction of the white level (uneven: at the centre); dark: 0
  double falloff = 0;    // uneven: the fraction by which the level falls at the corners
  double noise = 0;      // standard deviation of the Gaussian noise, code values
  std::vector<PixelSite> hot;   // at the white level
  std::vector<PixelSite> dead;  // at 0
  bool operator==(const PictureField&) const = default;
};

// The parts of a field as users write them. Each gives "" when the text is
// good (and sets its value), else the error, which quotes the text.
// "flat:LEVEL", "dark", "uneven:LEVEL:FALLOFF" (LEVEL and FALLOFF 0 to 1);
// sets kind, level and falloff.
std::string parseFieldKind(std::string_view text, PictureField& field);
// A standard deviation in code values, 0 to 1023.
std::string parseFieldNoise(std::string_view text, double& noise);
// "X,Y[;X,Y...]", decimal pixel coordinates; appended to `sites`.
std::string parsePixelSites(std::string_view text, std::vector<PixelSite>& sites);

// The picture source as one text, words apart by spaces: "bars", or a field
// kind followed by any of "noise:SD", "hot:X,Y[;X,Y...]", "dead:X,Y[;...]"
// (hot and dead may come more than once). none: the bars.
struct PictureSourceChoice {
  std::optional<PictureField> field;
  std::string error;  // empty when the text is good
  bool ok() const { return error.empty(); }
};
PictureSourceChoice parsePictureSource(std::string_view text);
// The text of a source, as parsePictureSource reads it back.
std::string pictureSourceText(const std::optional<PictureField>& field);

// Why no field is made in a FORMAT: "" for the Bayer FORMATs (8-bit,
// 10-bit, DPCM), else the error that names the FORMAT.
std::string fieldFormatProblem(uint32_t format);

// The white level of a Bayer FORMAT: 255 for 8-bit, 1023 for 10-bit and
// DPCM (0 for others).
uint32_t fieldWhiteLevel(uint32_t format);
// The sample at (x, y) before noise and planted pixels: level x white x
// (1 - falloff x r^2), r the distance from the centre over the distance of
// the corners, rounded to the nearest code value.
uint32_t fieldBaseSample(const PictureField& field, uint32_t width, uint32_t height, uint32_t format, uint32_t x,
                         uint32_t y);

// Frame `frameCounter` of the field into `out` (resized to the frame size):
// the noise is drawn from a generator seeded by the frame counter, so the
// same counter gives the same frame. Planted pixels outside the picture are
// left out. False for a zero size or a FORMAT with a problem.
bool writeField(const PictureField& field, uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter,
                std::vector<uint8_t>& out);

// Frames of a field as a streaming board sends them, padded with zeros to a
// multiple of `block` bytes. A field without noise is made once per shape
// and the same read-only frame is sent again; a noisy one is made per frame
// into a buffer that no one holds any more.
class FieldFrames {
 public:
  using Frame = std::shared_ptr<const std::vector<uint8_t>>;
  explicit FieldFrames(PictureField field) : field_(std::move(field)) {}
  const PictureField& field() const { return field_; }
  // Null for a zero size or a FORMAT with a problem.
  Frame next(uint32_t width, uint32_t height, uint32_t format, uint32_t frameCounter, size_t block);

 private:
  static constexpr size_t kKeptBuffers = 2;
  PictureField field_;
  uint32_t width_ = 0, height_ = 0, format_ = 0;
  size_t block_ = 0;
  std::shared_ptr<std::vector<uint8_t>> still_;  // the frame of a field without noise
  std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers_;
};

}  // namespace varlo::sim
