#include "board/board_queries.h"

#include "board/command_protocol.h"

namespace varlo {
namespace {

Answer readAnswer(BoardLink& link) {
  Answer answer;
  if (readResponse(link, kBoardCommand, &answer.payload, &answer.length) == 0)
    answer.outcome = Exchange::answered;
  else
    answer.payload = nullptr;
  return answer;
}

Answer exchangeOne(BoardLink& link, uint8_t subCommand) { return exchangeBoardCommand(link, &subCommand, 1); }

}  // namespace

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

Answer exchangeBoardCommand(BoardLink& link, const uint8_t* request, int length) {
  if (sendCommand(link, kBoardCommand, request, length) != 0) return {Exchange::notSent, nullptr, 0};
  return readAnswer(link);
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
  link.kickoffAnswerPending = 1;
  return true;
}

Answer readStepState(BoardLink& link) {
  if (link.kickoffAnswerPending == 1) {
    // The kickoff's answer is still waiting on the board: read that one.
    link.kickoffAnswerPending = 0;
  } else {
    const uint8_t request = kQueryStepState;
    if (sendCommand(link, kBoardCommand, &request, 1) != 0) return {Exchange::notSent, nullptr, 0};
  }
  return readAnswer(link);
}

}  // namespace varlo
