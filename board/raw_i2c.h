#pragma once
// Raw I2C access: one i2cCommand exchange with sub-command i2cTransfer that
// writes bytes to, or reads bytes from, the I2C device on the sensor port.
#include <cstdint>
#include <span>

#include "board/board_link.h"

namespace varlo {

// Most data bytes of one write, and most address bytes a text list gives a read.
constexpr int kMaxI2cWriteBytes = 256;
constexpr int kMaxI2cTextAddressBytes = 254;

// Answer kinds (answer byte 1).
constexpr uint8_t kI2cWriteAnswer = 0x00;
constexpr uint8_t kI2cReadAnswer = 0x80;

// Fills `bytes` from a comma-separated list of numbers (the value rules of
// the scripts), one byte per value: its low 8 bits, or 0 for a value that is
// not a number. Works in place on the text. Gives the positions filled: the
// smaller of the value count and maxCount (and of the room in `bytes`).
int parseByteList(std::span<char> text, std::span<uint8_t> bytes, int maxCount);

enum class I2cOutcome {
  done,        // the board wrote or read the count asked for
  notSent,     // the request frame could not be written
  wrongKind,   // the answer is not a write (read) answer, or shorter than it says
  wrongCount,  // the board wrote or read another count
  noAnswer,    // no valid answer was read
};

// Writes `data` (at most 256 bytes go out) and checks that the board wrote
// `expectedCount` bytes.
I2cOutcome writeI2c(BoardLink& link, int control, int address, std::span<const uint8_t> data, int expectedCount);

// Reads readLength bytes after sending the address bytes; copies them into
// `dst` (when readLength is above 0), never more than readLength bytes and
// never beyond the answer.
I2cOutcome readI2c(BoardLink& link, int control, int address, std::span<const uint8_t> addressBytes, int readLength,
                   uint8_t* dst);

}  // namespace varlo
