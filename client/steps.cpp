/*
 * Describes a step's picture and kind, and starts stream steps. Shapes come from two sources:
 * storedStep asks the board in one exchange, and loadedShape asks what this process's load
 * recorded. Both take bytes per pixel from the library's FORMAT table through shapeOf. Both
 * startStreamStep overloads end in start(), which checks the kind and the picture before anything
 * is sent, then kicks the step off and reads one state.
 */
#include "client/steps.h"

#include "VarloH6W2DllWinXP.h"
#include "client/step_names.h"
#include "client/texts.h"

namespace varlo::client {
namespace {

StreamStart start(int board, int id, const std::string& label) {
  StreamStart started;
  started.id = id;
  // A control step (or a reserved one) runs, but the board sends no picture
  // after it: refused here rather than at the first grab.
  const StoredStep stored = storedStep(board, id);
  if (!stored.ok()) {
    started.error = "board " + std::to_string(board) + " did not describe " + label + " (result " +
                    std::to_string(stored.result) + ")";
    return started;
  }
  if (stored.kind != StepKind::stream) {
    started.error = label + " is a " + stepKindName(stored.kind) + ", which gives no picture; choose a stream step";
    return started;
  }
  // This process's load knows the step as its files say; the board as it stored it.
  started.shape = loadedShape(board, id).value_or(stored.shape);
  // hasPicture needs width, height and bytes per pixel all positive, so a FORMAT missing from the
  // table is refused here.
  if (!started.shape.hasPicture()) {
    started.error = label + " gives no picture (" + std::to_string(started.shape.width) + "x" +
                    std::to_string(started.shape.height) + ", " + describeFormat(started.shape.format) + ")";
    return started;
  }
  VarloRunStepState state{};
  // Only the kickoff's first answer is read. A step that is running (state 1) or done (state 2)
  // counts as started; any other state is an error, with the id and shape still set.
  if (KickoffRunStep(board, id, 0, 0) != code::kRequestWritten || getRunStepstate(board, &state) != code::kStateRead) {
    started.error = label + " could not be started on board " + std::to_string(board);
    return started;
  }
  started.state = state.head.stateByte;
  if (started.state != step_state::kRunning && started.state != step_state::kDone)
    started.error = label + " failed on board " + std::to_string(board) + " (state " + std::to_string(started.state) + ")";
  return started;
}

}  // namespace

std::string describeFormat(int64_t format) {
  std::string text = "FORMAT " + std::to_string(format);
  VarloPictureFormat info{};
  // The FORMAT is checked against the int range before the cast, so a wide value shows only as a
  // number and is never cut down to another entry's name. The name is added only when the table
  // returns 0 and gives a non-null name.
  if (format >= INT32_MIN && format <= INT32_MAX && getPictureFormatInfo(int(format), &info) == 0 && info.name) {
    text += ' ';
    text += info.name;
  }
  return text;
}

int32_t bytesPerPixel(int64_t format) {
  VarloPictureFormat info{};
  if (format < INT32_MIN || format > INT32_MAX || getPictureFormatInfo(int(format), &info) != 0) return 0;
  return info.bytesPerPixel;
}

size_t PictureShape::frameBytes() const {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  // The sizes are widened before multiplying, so a large 32-bit size does not overflow: 64x256 at
  // 2 bytes per pixel gives 32768.
  return size_t(width) * size_t(height) * size_t(bytesPerPixel);
}

std::string PictureShape::describe() const {
  return std::to_string(width) + "x" + std::to_string(height) + " in " + describeFormat(format);
}

PictureShape shapeOf(int32_t width, int32_t height, int32_t format) {
  return {width, height, format, bytesPerPixel(format)};
}

const char* stepKindName(StepKind kind) {
  switch (kind) {
    case StepKind::stream: return "stream step";
    case StepKind::control: return "control step";
    // reserved, and any value outside the enum, falls through to the name after the switch.
    case StepKind::reserved: break;
  }
  return "reserved step";
}

StoredStep storedStep(int board, int stepId) {
  StoredStep step;
  int32_t info[4] = {0, 0, 0, 0};
  step.result = getStoredStepInfo(board, stepId, info);
  if (!step.ok()) return step;
  // info holds kind, width, height and FORMAT; a kind other than 0 or 1 reads as reserved. On
  // failure the kind stays reserved and the shape stays zero.
  step.kind = info[0] == 0 ? StepKind::stream : info[0] == 1 ? StepKind::control : StepKind::reserved;
  step.shape = shapeOf(info[1], info[2], info[3]);
  return step;
}

std::optional<PictureShape> loadedShape(int board, int stepId) {
  int32_t size[2] = {0, 0}, format[2] = {0, 0};
  if (getStepIdPicFrameSizInfo(board, stepId, size) != 0 || getStepIdPicFormatInfo(board, stepId, format) != 0)
    return std::nullopt;
  // Only the first element of each answer is used: the frame size as width and then height, plus
  // the FORMAT.
  return shapeOf(size[0], size[1], format[0]);
}

int findLoadedStep(int board, const std::string& name) {
  const int id = getRunStepIdFromDownloadAliasList(board, name.c_str());
  // A display name wins over a file name with the same spelling; the file-name list is asked only
  // when the alias list gives a negative id.
  return id >= 0 ? id : getRunStepIdFromDownloadRegisterStepList(board, name.c_str());
}

StreamStart startStreamStep(int board, const std::string& name) {
  // This process's load, else the board's last load remembered (step_names.h).
  const StepLookup lookup = lookUpStep(board, name);
  if (!lookup.ok()) {
    StreamStart missing;
    missing.error = lookup.error;
    return missing;
  }
  return start(board, lookup.id, "step \"" + name + "\"");
}

StreamStart startStreamStep(int board, int stepId) { return start(board, stepId, "step " + std::to_string(stepId)); }

}  // namespace varlo::client
