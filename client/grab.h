#pragma once
// One picture grabbed into a buffer, its result and status byte turned into
// one outcome with its message.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "client/steps.h"

namespace varlo::client {

enum class GrabKind {
  whole,             // announced and arrived whole, of the size the shape says (any size when it says none)
  other_size,        // arrived whole, but not of the shape's size
  short_picture,     // fewer bytes arrived than announced (status VARLO_PICTURE_SHORT)
  misaligned,        // bytes of another picture (VARLO_PICTURE_MISALIGNED); the next picture starts clean
  buffer_too_small,  // the picture has more bytes than the buffer (VARLO_BUFFER_TOO_SMALL)
  no_picture,        // the board announced none: status is its reason code
  no_answer,         // no valid picture answer (or a bad index): see result
  not_sent,          // the grab request was not written
  board_gone,        // a failure after which the board's linkState is VARLO_LINK_REMOVED
};

// A kind's name as records and Python name it: "whole", "other_size",
// "short", "misaligned", "buffer_too_small", "no_picture", "no_answer",
// "not_sent", "board_gone".
std::string_view grabKindName(GrabKind kind);

// The words for a board found gone after a failed grab.
inline constexpr std::string_view kBoardGoneText = "the board was pulled out";
// The same naming the board: "board 0 (serial G1) was pulled out".
std::string pulledOutText(int board);

struct GrabOutcome {
  GrabKind kind = GrabKind::not_sent;
  // What happened to the picture: kind, or for board_gone what the
  // failure was before the board was found gone.
  GrabKind picture = GrabKind::not_sent;
  int result = 0;     // getPicture2Buffer's (GrabImageRequest's for not_sent)
  int status = 0;     // the status byte
  size_t bytes = 0;   // the frame bytes counted (they may exceed the buffer)
  size_t capacity = 0;
  size_t expected = 0;  // the frame bytes expected; 0 when any whole picture will do
  PictureShape shape;   // what was expected, when known

  bool whole() const { return kind == GrabKind::whole; }
  // What happened, in words, with `picture` as the subject ("the picture",
  // "picture 2 of 5"): "picture 2 of 5 arrived short: 16384 bytes of the
  // 32768 that 64x256 in FORMAT 5 SGRBG10 needs".
  std::string message(std::string_view subject = "the picture") const;
  // What happened to the picture alone (for board_gone: before the board
  // was found gone).
  std::string pictureMessage(std::string_view subject = "the picture") const;
};

// The outcome of a retrieval already made: getPicture2Buffer's result and
// status byte, into a buffer of `capacity` bytes, for a picture of `shape`.
// A failure on a board whose linkState is then VARLO_LINK_REMOVED is
// board_gone; after a failure that could be the link's (short, no answer,
// not sent) the board is asked for its status once, so that the library
// notices a board that went away.
GrabOutcome grabOutcome(int board, int result, uint8_t status, size_t capacity, const PictureShape& shape);
GrabOutcome grabOutcome(int board, int result, uint8_t status, size_t capacity, size_t expectedBytes);

// Asks `board` for a picture and copies it into `buffer` (GrabImageRequest,
// then getPicture2Buffer).
GrabOutcome grabPicture(int board, std::span<uint8_t> buffer, const PictureShape& shape);
// The same for a picture known by its byte count only (0: any whole picture).
GrabOutcome grabPicture(int board, std::span<uint8_t> buffer, size_t expectedBytes);

}  // namespace varlo::client
