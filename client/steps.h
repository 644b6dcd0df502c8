#pragma once
// A step's picture (size and FORMAT) and kind, and starting a stream step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace varlo::client {

// "FORMAT 5 SGRBG10"; "FORMAT 0" for a FORMAT without a picture layout.
std::string describeFormat(int64_t format);
// Bytes per pixel of a FORMAT on the picture pipe (getPictureFormatInfo); 0
// for a FORMAT without a picture layout.
int32_t bytesPerPixel(int64_t format);

// What a step's pictures look like on the picture pipe.
struct PictureShape {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;         // the step's FORMAT
  int32_t bytesPerPixel = 0;  // 0 for a FORMAT without a picture layout
  // width * height * bytes per pixel; 0 when any of them is not known.
  size_t frameBytes() const;
  // Whether the step gives pictures of a known size.
  bool hasPicture() const { return frameBytes() > 0; }
  // "64x256 in FORMAT 5 SGRBG10"
  std::string describe() const;
  bool operator==(const PictureShape&) const = default;
};

// The shape of a FORMAT at a size (bytes per pixel from the FORMAT table).
PictureShape shapeOf(int32_t width, int32_t height, int32_t format);

// What a stored step is (getStoredStepInfo's kind).
enum class StepKind { stream, control, reserved };
// "stream step", "control step", "reserved step".
const char* stepKindName(StepKind kind);

// What the board holds for a stored step (getStoredStepInfo: one exchange).
struct StoredStep {
  int result = -1;  // getStoredStepInfo's: 0 described
  StepKind kind = StepKind::reserved;
  PictureShape shape;
  bool ok() const { return result == 0; }
};
StoredStep storedStep(int board, int stepId);

// The shape of a step that this process loaded (no exchange), or none when
// its load does not know the step.
std::optional<PictureShape> loadedShape(int board, int stepId);

// The step id of a loaded step by display name, else by file name; -1.
int findLoadedStep(int board, const std::string& name);

// A stream step started, with its picture; or why it was not.
struct StreamStart {
  int id = -1;
  PictureShape shape;
  int state = 0;      // the state byte of the kickoff's answer
  std::string error;  // empty when the step streams
  bool ok() const { return error.empty(); }
};

// Starts a stream step by display name or file name, of this process's load
// or else of the board's last load remembered (client/step_names.h), and
// reads its first state (the kickoff's answer). Refused before it is
// started: a step not loaded (or a board loaded elsewhere since its names
// were remembered), a control or reserved step (the board sends no picture
// after it), a step without a picture size or FORMAT layout.
StreamStart startStreamStep(int board, const std::string& name);
// The same by step id (a step the board holds; named "step N" in errors).
StreamStart startStreamStep(int board, int stepId);

}  // namespace varlo::client
