#include "board/board_queries.h"

#include <algorithm>
#include <thread>

#include "board/command_protocol.h"

namespace varlo {
namespace {

Answer readKickoffAnswer(BoardLink& link) {
  Answer answer;
  if (readOwnAnswer(link, PendingAnswers::Owner::kickoff, &answer.payload, &answer.length) == 0)
    answer.outcome = Exchange::answered;
  else
    answer.payload = nullptr;
  return answer;
}

// One boardCommand exchange, the answer as it came.
Answer exchangeAnswer(BoardLink& link, const uint8_t* request, int length) {
  Answer answer;
  const int result = exchangeCommand(link, kBoardCommand, request, length, &answer.payload, &answer.length);
  if (result == kCommandNotSent) return {Exchange::notSent, nullptr, 0};
  if (result == 0) answer.outcome = Exchange::answered;
  else answer.payload = nullptr;
  return answer;
}

// The answers to these requests repeat the sub-command first.
Answer exchangeOne(BoardLink& link, uint8_t subCommand) {
  return exchangeBoardCommand(link, &subCommand, 1, std::span<const uint8_t>(&subCommand, 1));
}

// Whether an answer fits its request; one that does not marks the link stale.
Answer checkHead(BoardLink& link, Answer answer, std::span<const uint8_t> head) {
  if (!answer.ok() || head.empty()) return answer;
  if (answer.length >= int(head.size()) && std::equal(head.begin(), head.end(), answer.payload)) return answer;
  link.responseStale = true;
  return {Exchange::noAnswer, nullptr, 0};
}

}  // namespace

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

Answer exchangeBoardCommand(BoardLink& link, const uint8_t* request, int length,
                            std::span<const uint8_t> expectedHead) {
  return checkHead(link, exchangeAnswer(link, request, length), expectedHead);
}

Answer queryAppState(BoardLink& link) { return exchangeOne(link, kQueryAppState); }
Answer querySwVersion(BoardLink& link) { return exchangeOne(link, kQuerySwVersion); }
Answer resetBoard(BoardLink& link) { return exchangeOne(link, kResetBoard); }

Answer queryStepCountRecord(BoardLink& link) {
  const uint8_t request[2] = {kQueryProcedure, 0x01};
  Answer answer = exchangeBoardCommand(link, request, 2);
  if (answer.ok() && answer.length < 10) answer = {Exchange::noAnswer, nullptr, 0};
  return answer;
}

bool kickoffStep(BoardLink& link, int stepId, int option1, int option2) {
  const uint8_t request[5] = {kKickoffStep, uint8_t(stepId >> 8), uint8_t(stepId), uint8_t(option1), uint8_t(option2)};
  if (sendCommand(link, kBoardCommand, request, sizeof request) != 0) return false;
  // The answer of an earlier kickoff that no state query read is outdated.
  link.answers.sent(PendingAnswers::Owner::kickoff);
  return true;
}

Answer readStepState(BoardLink& link) {
  Answer answer;
  if (link.answers.takePending(PendingAnswers::Owner::kickoff)) {
    // The kickoff's answer is still waiting on the board: read that one.
    answer = readKickoffAnswer(link);
  } else {
    const uint8_t request = kQueryStepState;
    answer = exchangeAnswer(link, &request, 1);
    if (answer.outcome == Exchange::notSent) return answer;
  }
  // Not a step-state answer: still an answer, but the pipe is suspect.
  if (answer.ok() && (answer.length < 1 || answer.payload[0] != kQueryStepState)) link.responseStale = true;
  return answer;
}

bool dropUnreadGrabAnswer(BoardLink& link) {
  if (!link.answers.takePending(PendingAnswers::Owner::grab)) return false;
  holdUnreadAnswer(link);
  const uint8_t* payload = nullptr;
  int length = 0;
  if (readOwnAnswer(link, PendingAnswers::Owner::grab, &payload, &length) != 0) return true;
  return length >= 4 && bigEndian32(payload) != 0;
}

bool requestPicture(BoardLink& link, std::span<const uint8_t> request) {
  if (sendCommand(link, kBoardCommand, request.data(), static_cast<int>(request.size())) != 0) return false;
  link.answers.sent(PendingAnswers::Owner::grab);
  return true;
}

PictureAnswer readPictureAnswer(BoardLink& link, std::chrono::milliseconds retryWait) {
  // Without a grab request outstanding no answer is coming.
  if (!link.answers.takePending(PendingAnswers::Owner::grab)) return {};
  const uint8_t* payload = nullptr;
  int length = 0;
  int result;
  if (link.answers.heldFor(PendingAnswers::Owner::grab)) {
    // Taken off the pipe by a call in between, with the recovery already.
    result = readOwnAnswer(link, PendingAnswers::Owner::grab, &payload, &length);
  } else {
    link.answers.readOffPipe(PendingAnswers::Owner::grab);
    result = readPictureResponse(link, retryWait, &payload, &length);
  }
  if (result != 0) return {.unread = true};
  if (length < 4) return {};
  // An answer of exactly 4 bytes carries no reason code: it reads as 0.
  return {true, bigEndian32(payload), length >= 5 ? payload[4] : uint8_t{0}};
}

}  // namespace varlo
