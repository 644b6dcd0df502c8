// Exports of the picture capture: the grab request, the colour-bar check and
// the two retrievals.
#include "exports/capture_exports.h"

#include <cstdio>
#include <optional>
#include <span>

#include "VarloH6W2DllWinXP.h"
#include "board/board_queries.h"
#include "board/command_protocol.h"
#include "exports/board_record.h"
#include "exports/result_codes.h"
#include "platform/output_file.h"
#include "platform/console_messages.h"

using namespace varlo;

namespace {

// getPicture2File: the picture was announced but did not arrive whole or
// could not be written whole.
constexpr int kPictureShort = -3;

// A picture file, created anew: when the retrieval returns it holds exactly
// the bytes written this time (platform::OutputMode::Overwrite: an existing
// file is written over and cut to that length when it is closed).
bool openPictureFile(platform::OutputFile& file, const char* name) {
  return name && file.open(name, platform::OutputMode::Overwrite) == 0;
}

}  // namespace

namespace varlo {

int recoverPictureResponse(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record && recoverPictureResponse(record->link) ? 1 : 0;
}

}  // namespace varlo

extern "C" {

VARLO_API int GrabImageRequest(int boardIndex, int word1, int word2, int byte1, int byte2) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  const uint8_t request[7] = {kGrabImage,      uint8_t(word1 >> 8), uint8_t(word1), uint8_t(word2 >> 8),
                              uint8_t(word2), uint8_t(byte1),      uint8_t(byte2)};
  // A closed board has no pipeline, and nothing can be sent to it.
  return record->capture && record->capture->request(request) ? 1 : 0;
}

VARLO_API int CompareColorBarInVarlo(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  const uint8_t request[2] = {kCheckColorBar, 0x00};
  Answer answer = exchangeBoardCommand(record->link, request, 2);
  if (answer.outcome == Exchange::notSent) return -3;
  if (!answer.ok() || answer.length == 0) return -4;
  // A colour-bar answer too short for its result byte is no colour-bar answer.
  if (answer.length >= 3 && answer.payload[0] == kCheckColorBar && answer.payload[1] == 0x00)
    return answer.payload[2];
  return 16;
}

VARLO_API int getPicture2File(int boardIndex, const char* fileName, uint8_t* status) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  platform::OutputFile file;
  if (!openPictureFile(file, fileName)) {
    std::fprintf(platform::consoleMessages(), "Could not open %s.", fileName ? fileName : "");
    std::fflush(platform::consoleMessages());
    return -1;
  }
  if (!record->capture) return VARLO_NO_PICTURE_ANSWER;  // a closed board gives no answer
  FileSink sink(file);
  const CapturePipeline::Retrieval got = record->capture->retrieve(&sink);
  if (!got.answer.valid) return VARLO_NO_PICTURE_ANSWER;
  if (status) *status = got.answer.status();
  if (got.answer.frameBytes == 0 || got.frame.whole) return 0;
  // The bytes were not this picture's alone, or fewer arrived or could be
  // written than the board announced.
  if (status) *status = got.frame.misaligned ? VARLO_PICTURE_MISALIGNED : VARLO_PICTURE_SHORT;
  return kPictureShort;
}

VARLO_API int getPicture2Buffer(int boardIndex, uint8_t* buffer, uint32_t capacity, uint8_t* status) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  if (!record->capture) return VARLO_NO_PICTURE_ANSWER;
  // A null buffer takes nothing: the frame is read and dropped.
  std::optional<BufferSink> sink;
  if (buffer) sink.emplace(std::span(buffer, capacity));
  const CapturePipeline::Retrieval got = record->capture->retrieve(sink ? &*sink : nullptr);
  if (!got.answer.valid) return VARLO_NO_PICTURE_ANSWER;
  if (status) *status = got.answer.status();
  if (got.answer.frameBytes == 0) return 0;
  const CollectedFrame& frame = got.frame;
  if (status && !frame.whole) *status = frame.misaligned ? VARLO_PICTURE_MISALIGNED : VARLO_PICTURE_SHORT;
  else if (status && capacity < frame.deliveredBytes) *status = VARLO_BUFFER_TOO_SMALL;
  return static_cast<int>(frame.deliveredBytes);
}

}  // extern "C"
