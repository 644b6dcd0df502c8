// The response frame reader: the 64-byte packets a board sends back, read
// by the frame reader, the board queries, the step state, the picture
// answer with its status byte, and the I2C answers.
//
// Input: one byte that picks the reader, then packets, each a length byte
// (at most 64 bytes are taken) and its bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "board/board_queries.h"
#include "board/raw_i2c.h"
#include "scripted_device.h"

using namespace varlo;

namespace {

void checkAnswer(const BoardLink& link, const Answer& answer) {
  if (!answer.ok()) return;
  // A payload lies inside the response buffer, its checksum byte after it.
  const uint8_t* begin = link.responseBuffer.data();
  FUZZ_CHECK(answer.payload == begin + 4);
  FUZZ_CHECK(answer.length >= 0 && size_t(answer.length) + 5 <= link.responseBuffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t reader = input.ConsumeIntegral<uint8_t>();
  const bool stale = input.ConsumeBool();
  auto [link, device] = fuzz::scriptedLink();
  while (input.remaining_bytes() > 0) {
    const size_t n = input.ConsumeIntegralInRange<size_t>(0, kResponsePacketSize);
    device->responses.push_back(input.ConsumeBytes<uint8_t>(n));
  }
  link.responseStale = stale;

  switch (reader % 10) {
    case 0: {
      const uint8_t* payload = nullptr;
      int length = -1;
      const int result = readResponse(link, kBoardCommand, &payload, &length);
      FUZZ_CHECK(result <= 0 && result >= -5);
      FUZZ_CHECK((result == 0) == (payload != nullptr));
      if (result == 0) checkAnswer(link, {Exchange::answered, payload, length});
      FUZZ_CHECK((result != 0) == link.responseStale || result == 0);
      break;
    }
    case 1: checkAnswer(link, queryAppState(link)); break;
    case 2: checkAnswer(link, querySwVersion(link)); break;
    case 3: {
      const Answer answer = queryStepCountRecord(link);
      checkAnswer(link, answer);
      if (answer.ok()) FUZZ_CHECK(answer.length >= 10);
      break;
    }
    case 4:
      if (reader & 0x10) link.answers.sent(PendingAnswers::Owner::kickoff);
      checkAnswer(link, readStepState(link));
      break;
    case 5: {
      const uint8_t request[2] = {kCheckColorBar, 0x00};
      checkAnswer(link, exchangeBoardCommand(link, request, 2, std::span<const uint8_t>(request, 2)));
      break;
    }
    case 6: {
      const PictureAnswer answer = readPictureAnswer(link, std::chrono::milliseconds(0));
      if (!answer.valid) FUZZ_CHECK(answer.frameBytes == 0 && answer.status() == 0);
      if (answer.frameBytes != 0) FUZZ_CHECK(answer.status() == 0);
      break;
    }
    case 7: {
      const std::array<uint8_t, 3> bytes{0x30, 0x0a, 0x56};
      (void)writeI2c(link, 0, 0x36, bytes, reader >> 4);
      break;
    }
    default: {
      // Reads of any length land in a buffer of exactly that length.
      const int readLength = reader >> 3;
      std::vector<uint8_t> dst(static_cast<size_t>(readLength));
      const std::array<uint8_t, 2> address{0x30, 0x0a};
      (void)readI2c(link, 0, 0x36, address, readLength, dst.data());
      break;
    }
  }
  return 0;
}
