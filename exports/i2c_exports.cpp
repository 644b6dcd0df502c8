// Exports of raw I2C access to the device on the board's sensor port.
#include <algorithm>
#include <array>
#include <cstring>

#include "VarloH6W2DllWinXP.h"
#include "board/raw_i2c.h"
#include "exports/board_record.h"
#include "exports/result_codes.h"

using namespace varlo;

namespace {

// Maps each I2C outcome to the export's result code. noAnswer, and any value outside the listed
// cases, gives VARLO_I2C_NO_VALID_ANSWER.
int writeResult(I2cOutcome outcome) {
  switch (outcome) {
    case I2cOutcome::done: return 0;
    case I2cOutcome::notSent: return VARLO_REQUEST_NOT_SENT;
    case I2cOutcome::wrongKind: return VARLO_I2C_WRONG_ANSWER;
    case I2cOutcome::wrongCount: return VARLO_I2C_WRONG_COUNT;
    case I2cOutcome::noAnswer: break;
  }
  return VARLO_I2C_NO_VALID_ANSWER;
}

// A done read returns the requested length, or 0 when that length is not positive: readLength 4
// gives 4, and -2 gives 0. Every other outcome gets the same code as a write.
int readResult(I2cOutcome outcome, int readLength) {
  if (outcome != I2cOutcome::done) return writeResult(outcome);
  return readLength > 0 ? readLength : 0;
}

// The host's writable text list, or an empty one.
std::span<char> hostText(char* text) { return text ? std::span<char>(text, std::strlen(text)) : std::span<char>(); }

}  // namespace

extern "C" {

VARLO_API int I2cRawDataWrite(int boardIndex, int control, int address, char* text) {
  // The access holds the table lock shared and the board's exchange lock until it is destroyed, so
  // this call's I2C exchange is not mixed with another thread's.
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  std::array<uint8_t, kMaxI2cWriteBytes> bytes{};
  // The host's text is parsed into at most kMaxI2cWriteBytes bytes. The first n are sent, and n is
  // also passed as the declared length.
  const int n = parseByteList(hostText(text), bytes, kMaxI2cWriteBytes);
  return writeResult(writeI2c(record->link, control, address, std::span(bytes).first(size_t(n)), n));
}

VARLO_API int I2cRawDataWrite2(int boardIndex, int control, int address, const uint8_t* writeData, int writeLength) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  // Only the sent span is capped. writeLength still reaches writeI2c unchanged, so null data with
  // writeLength 5 sends an empty span with length 5.
  size_t n = writeData && writeLength > 0 ? size_t(writeLength) : 0;
  if (n > size_t(kMaxI2cWriteBytes)) n = kMaxI2cWriteBytes;
  return writeResult(writeI2c(record->link, control, address, std::span(writeData, n), writeLength));
}

VARLO_API int I2cRawDataRead(int boardIndex, int control, int address, char* text, int readLength, uint8_t* dst) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  std::array<uint8_t, kMaxI2cTextAddressBytes> bytes{};
  // The text gives the register address bytes, at most kMaxI2cTextAddressBytes of them, which go
  // ahead of the read.
  const int k = parseByteList(hostText(text), bytes, kMaxI2cTextAddressBytes);
  return readResult(readI2c(record->link, control, address, std::span(bytes).first(size_t(k)), readLength, dst),
                    readLength);
}

VARLO_API int I2cRawDataRead2(int boardIndex, int control, int address, const uint8_t* addressBytes, int readLength,
                              uint8_t* dst) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  // Bits 1 and 2 of control count the address bytes; without a buffer they are zeros.
  std::array<uint8_t, 3> bytes{};
  // Two bits give at most 3 bytes, which fits the array: control 0x05 gives (5>>1)&3 = 2, and 0x06
  // gives 3.
  const size_t k = size_t(control >> 1) & 3;
  if (addressBytes) std::copy_n(addressBytes, k, bytes.begin());
  return readResult(readI2c(record->link, control, address, std::span(bytes).first(k), readLength, dst), readLength);
}

}  // extern "C"
