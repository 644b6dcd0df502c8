#pragma once
// Board queries and run control: one boardCommand exchange each. The
// answers are handed back as they came; the exports read them.
#include <chrono>
#include <cstdint>
#include <span>

#include "board/board_link.h"

namespace varlo {

enum class Exchange {
  answered,  // the request went out and a valid answer came
  notSent,   // the request frame could not be written
  noAnswer,  // no valid answer was read
};

// An answer's payload (inside the link's response buffer, valid until its
// next exchange) and its length.
struct Answer {
  Exchange outcome = Exchange::noAnswer;
  const uint8_t* payload = nullptr;
  int length = 0;

  bool ok() const { return outcome == Exchange::answered; }
};

// Sends one boardCommand request and reads its answer. An answer that does
// not begin with `expectedHead` (when given) is not this request's: it counts
// as no answer, and the response pipe is cleared before the next request.
Answer exchangeBoardCommand(BoardLink& link, const uint8_t* request, int length,
                            std::span<const uint8_t> expectedHead = {});

Answer queryAppState(BoardLink& link);
Answer querySwVersion(BoardLink& link);
Answer resetBoard(BoardLink& link);
// The step count record: an answer of at least 10 bytes, or noAnswer.
Answer queryStepCountRecord(BoardLink& link);

// Sends the kickoffStep request; its answer is left on the board for the
// next readStepState. False when the request could not be written.
bool kickoffStep(BoardLink& link, int stepId, int option1, int option2);
// Reads the answer of a pending kickoff, or else queries the step state.
Answer readStepState(BoardLink& link);

uint32_t bigEndian32(const uint8_t* p);

// The board's answer to a grab request: the frame byte count and the reason
// code.
struct PictureAnswer {
  bool valid = false;
  uint32_t frameBytes = 0;
  uint8_t reason = 0;
  // No answer could be read at all: the board may still send its picture.
  bool unread = false;

  // The status byte the retrievals report: the reason when no picture comes.
  uint8_t status() const { return frameBytes == 0 ? reason : 0; }
};

// Before a new grab request: takes the answer of an earlier grab that no
// retrieval read off the board and drops it. True when that grab's picture
// may be on the picture pipe (its answer announced one, or could not be read).
bool dropUnreadGrabAnswer(BoardLink& link);
// Sends a grab request; its answer is left on the board for the next
// readPictureAnswer. False when the request could not be written.
bool requestPicture(BoardLink& link, std::span<const uint8_t> request);

// Reads the answer to the grab request sent last (invalid at once when none
// is outstanding); when the first read fails, asks the
// board to repeat it (recoverPictureResponse), waits `retryWait` and reads
// once more.
PictureAnswer readPictureAnswer(BoardLink& link,
                                std::chrono::milliseconds retryWait = std::chrono::milliseconds(200));

}  // namespace varlo
