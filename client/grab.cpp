/*
 * Turns one picture grab into a single GrabOutcome and words it. grabPicture sends
 * GrabImageRequest and then reads the frame with getPicture2Buffer; grabOutcome classifies a
 * retrieval the caller already made. Both paths go through outcomeOf. outcomeOf classifies the
 * result and status byte with kindOf, then may relabel a failure as board_gone after goneAfter
 * checks the link. message and pictureMessage build the text from the outcome's stored fields
 * alone, so they can be called any time later.
 */
#include "client/grab.h"

#include "VarloH6W2DllWinXP.h"
#include "client/texts.h"

namespace varlo::client {
namespace {

// The order of checks sets priority. A negative result wins over any status, and the three named
// statuses win over byte counts. For example, result 40000 with status 0 and capacity 32768 is
// buffer_too_small. Result 32768 with expected 32768, or with expected 0, is whole. Result 0 with
// status 0 is no_picture.
GrabKind kindOf(int result, uint8_t status, size_t capacity, size_t expected) {
  if (result < 0) return GrabKind::no_answer;
  if (status == VARLO_PICTURE_SHORT) return GrabKind::short_picture;
  if (status == VARLO_PICTURE_MISALIGNED) return GrabKind::misaligned;
  if (status == VARLO_BUFFER_TOO_SMALL || size_t(result) > capacity) return GrabKind::buffer_too_small;
  if (result == 0) return GrabKind::no_picture;
  if (status != 0) return GrabKind::no_picture;  // a reason code with bytes: never passed on
  return expected == 0 || size_t(result) == expected ? GrabKind::whole : GrabKind::other_size;
}

std::string str(size_t n) { return std::to_string(n); }

// Whether the board is gone after a failure of kind `kind`. A failure the
// link may have caused is followed by a status query: its transfer on a
// link that is gone makes the library mark the board removed.
bool goneAfter(int board, GrabKind kind) {
  // An already removed link is gone for every failure kind, not only the ones that might come from
  // the link.
  if (linkState(board) == VARLO_LINK_REMOVED) return true;
  if (kind != GrabKind::short_picture && kind != GrabKind::no_answer && kind != GrabKind::not_sent) return false;
  uint8_t status = 0;
  // The status byte itself is not used. The call only makes a transfer, so that the second
  // linkState check can see the removal.
  getVarloStatus(board, &status);
  return linkState(board) == VARLO_LINK_REMOVED;
}

}  // namespace

namespace {

GrabOutcome outcomeOf(int board, int result, uint8_t status, size_t capacity, size_t expected,
                      const PictureShape& shape) {
  GrabOutcome outcome;
  outcome.result = result;
  outcome.status = status;
  // A negative result counts as zero bytes. A positive one is kept even when it exceeds capacity,
  // so buffer_too_small can report the full size.
  outcome.bytes = result > 0 ? size_t(result) : 0;
  outcome.capacity = capacity;
  outcome.expected = expected;
  outcome.shape = shape;
  // picture keeps the classification from before any board_gone relabelling, and pictureMessage
  // words it.
  outcome.kind = outcome.picture = kindOf(result, status, capacity, expected);
  // Only failures are checked against the link. A whole picture, or one of another size, never
  // becomes board_gone.
  if (outcome.kind != GrabKind::whole && outcome.kind != GrabKind::other_size && goneAfter(board, outcome.kind))
    outcome.kind = GrabKind::board_gone;
  return outcome;
}

GrabOutcome grab(int board, std::span<uint8_t> buffer, size_t expected, const PictureShape& shape) {
  const int requested = GrabImageRequest(board, 0, 0, 0, 0);
  // When the request was not written, no retrieval is tried. The outcome carries
  // GrabImageRequest's own result and zero bytes.
  if (requested != code::kRequestWritten) {
    GrabOutcome outcome;
    outcome.result = requested;
    outcome.capacity = buffer.size();
    outcome.expected = expected;
    outcome.shape = shape;
    outcome.kind = outcome.picture = GrabKind::not_sent;
    if (goneAfter(board, outcome.kind)) outcome.kind = GrabKind::board_gone;
    return outcome;
  }
  // The library takes at most 4 GiB - 1 bytes.
  const uint32_t capacity = buffer.size() > UINT32_MAX ? UINT32_MAX : uint32_t(buffer.size());
  uint8_t status = 0;
  const int result = getPicture2Buffer(board, buffer.data(), capacity, &status);
  return outcomeOf(board, result, status, capacity, expected, shape);
}

}  // namespace

std::string pulledOutText(int board) {
  const char* serial = getVarloBoardSerial(board);
  // A null or empty serial is shown as "unknown".
  return "board " + std::to_string(board) + " (serial " + (serial && *serial ? serial : "unknown") +
         ") was pulled out";
}

GrabOutcome grabOutcome(int board, int result, uint8_t status, size_t capacity, const PictureShape& shape) {
  return outcomeOf(board, result, status, capacity, shape.frameBytes(), shape);
}

GrabOutcome grabOutcome(int board, int result, uint8_t status, size_t capacity, size_t expectedBytes) {
  return outcomeOf(board, result, status, capacity, expectedBytes, {});
}

GrabOutcome grabPicture(int board, std::span<uint8_t> buffer, const PictureShape& shape) {
  return grab(board, buffer, shape.frameBytes(), shape);
}

GrabOutcome grabPicture(int board, std::span<uint8_t> buffer, size_t expectedBytes) {
  return grab(board, buffer, expectedBytes, {});
}

std::string_view grabKindName(GrabKind kind) {
  switch (kind) {
    case GrabKind::whole: return "whole";
    case GrabKind::other_size: return "other_size";
    case GrabKind::short_picture: return "short";
    case GrabKind::misaligned: return "misaligned";
    case GrabKind::buffer_too_small: return "buffer_too_small";
    case GrabKind::no_picture: return "no_picture";
    case GrabKind::no_answer: return "no_answer";
    case GrabKind::not_sent: return "not_sent";
    case GrabKind::board_gone: return "board_gone";
  }
  // Reached only for a value outside the enumerators. It gives an empty view.
  return {};
}

std::string GrabOutcome::message(std::string_view subject) const {
  if (kind != GrabKind::board_gone) return pictureMessage(subject);
  // The picture's bytes that arrived tell how far it got.
  return std::string(kBoardGoneText) + (bytes ? " (" + pictureMessage(subject) + ")" : std::string());
}

std::string GrabOutcome::pictureMessage(std::string_view picture) const {
  const std::string subject(picture);
  // "that 64x256 in FORMAT 5 SGRBG10 needs" when the shape is known.
  const std::string needs = shape.hasPicture() ? " that " + shape.describe() + " needs" : std::string();
  // This switches on picture, not kind, so a board_gone outcome is still worded by what happened
  // to the frame.
  switch (this->picture) {
    case GrabKind::whole:
      return subject + " arrived whole (" + str(bytes) + " bytes)";
    case GrabKind::other_size:
      return subject + " has " + str(bytes) + " bytes, not the " + str(expected) + needs;
    case GrabKind::short_picture:
      // Without an expected size, the text stops at the byte count: "the picture arrived short:
      // 100 bytes".
      return subject + " arrived short: " + str(bytes) + " bytes" +
             (expected ? " of the " + str(expected) + needs : std::string());
    case GrabKind::misaligned:
      return subject + " held the rest of an earlier picture (left on the board's picture pipe); the next picture "
             "starts clean";
    case GrabKind::buffer_too_small:
      return subject + " has " + str(bytes) + " bytes, more than the " + str(capacity) + " bytes of " +
             (shape.hasPicture() ? shape.describe() : std::string("the buffer"));
    case GrabKind::no_picture:
      return "no picture: the board announced none (reason " + std::to_string(status) + ")";
    case GrabKind::no_answer:
      // The two known results are named with their constant, a comma and the number. Any other
      // negative result reads "unknown answer (result N)".
      return "no picture: " +
             std::string(result == VARLO_NO_PICTURE_ANSWER ? "no valid picture answer (VARLO_NO_PICTURE_ANSWER"
                         : result == VARLO_BAD_BOARD_INDEX ? "no board at that index (VARLO_BAD_BOARD_INDEX"
                                                           : "unknown answer (") +
             (result == VARLO_NO_PICTURE_ANSWER || result == VARLO_BAD_BOARD_INDEX ? ", " : "") + "result " +
             std::to_string(result) + ")";
    case GrabKind::not_sent:
      return "the grab request could not be sent to the board (result " + std::to_string(result) + ")";
    case GrabKind::board_gone:
      // picture is never set to board_gone by outcomeOf or grab, so this case falls through to an
      // empty string.
      break;
  }
  return {};
}

}  // namespace varlo::client
