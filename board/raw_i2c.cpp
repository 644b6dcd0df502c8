/*
 * Raw I2C requests share a head: sub-command, control, and address high byte first. A write
 * appends its data bytes; a read appends a 16-bit length and then the address bytes. A valid
 * answer echoes the sub-command and gives its kind in byte 1 and its count in bytes 2–3, with read
 * data from byte 4.
 */
#include "board/raw_i2c.h"

#include <algorithm>
#include <array>

#include "board/command_protocol.h"
#include "text/line_rules.h"

namespace varlo {
namespace {

constexpr size_t kWriteHead = 4;
constexpr size_t kReadHead = 6;

void putHead(uint8_t* payload, int control, int address) {
  payload[0] = kI2cTransfer;
  payload[1] = static_cast<uint8_t>(control);
  payload[2] = static_cast<uint8_t>(address >> 8);
  payload[3] = static_cast<uint8_t>(address);
}

struct I2cAnswer {
  I2cOutcome outcome = I2cOutcome::noAnswer;
  const uint8_t* payload = nullptr;
  int length = 0;
};

I2cAnswer exchange(BoardLink& link, const uint8_t* payload, size_t length) {
  I2cAnswer answer;
  const int result =
      exchangeCommand(link, kI2cCommand, payload, static_cast<int>(length), &answer.payload, &answer.length);
  // kCommandNotSent becomes notSent; any other non-zero result becomes noAnswer.
  if (result == kCommandNotSent) return {I2cOutcome::notSent};
  if (result != 0) return {I2cOutcome::noAnswer};
  answer.outcome = I2cOutcome::done;
  return answer;
}

// The count is high byte first, e.g. bytes 0x01 0x02 give 258. Callers check that length is at
// least 4 first.
int answerCount(const I2cAnswer& answer) { return answer.payload[2] << 8 | answer.payload[3]; }

}  // namespace

int parseByteList(std::span<char> text, std::span<uint8_t> bytes, int maxCount) {
  ValueList list = splitValues(text.first(textLength(text)), maxValueCount);
  // A negative maxCount fills nothing.
  const size_t count = std::min({list.values.size(), size_t(std::max(maxCount, 0)), bytes.size()});
  for (size_t i = 0; i < count; ++i) {
    std::optional<int32_t> number = parseNumber(list.values[i]);
    // Only the low 8 bits are kept, e.g. 300 gives 44.
    bytes[i] = number ? static_cast<uint8_t>(*number) : 0;
  }
  return static_cast<int>(count);
}

I2cOutcome writeI2c(BoardLink& link, int control, int address, std::span<const uint8_t> data, int expectedCount) {
  std::array<uint8_t, kWriteHead + kMaxI2cWriteBytes> payload{};
  putHead(payload.data(), control, address);
  // Data past 256 bytes is not sent, but expectedCount is still compared unchanged.
  const size_t n = std::min<size_t>(data.size(), kMaxI2cWriteBytes);
  std::copy_n(data.begin(), n, payload.begin() + kWriteHead);
  I2cAnswer answer = exchange(link, payload.data(), kWriteHead + n);
  if (answer.outcome != I2cOutcome::done) return answer.outcome;
  if (answer.length < 4 || answer.payload[0] != kI2cTransfer || answer.payload[1] != kI2cWriteAnswer)
    return I2cOutcome::wrongKind;
  return answerCount(answer) == expectedCount ? I2cOutcome::done : I2cOutcome::wrongCount;
}

I2cOutcome readI2c(BoardLink& link, int control, int address, std::span<const uint8_t> addressBytes, int readLength,
                   uint8_t* dst) {
  std::array<uint8_t, kReadHead + kMaxI2cTextAddressBytes> payload{};
  putHead(payload.data(), control, address);
  // Only the low 16 bits of readLength go out.
  payload[4] = static_cast<uint8_t>(readLength >> 8);
  payload[5] = static_cast<uint8_t>(readLength);
  const size_t k = std::min<size_t>(addressBytes.size(), kMaxI2cTextAddressBytes);
  std::copy_n(addressBytes.begin(), k, payload.begin() + kReadHead);
  I2cAnswer answer = exchange(link, payload.data(), kReadHead + k);
  if (answer.outcome != I2cOutcome::done) return answer.outcome;
  if (answer.length < 4 || answer.payload[0] != kI2cTransfer || answer.payload[1] != kI2cReadAnswer)
    return I2cOutcome::wrongKind;
  // The count is checked before the length, so a short answer with the right count gives
  // wrongKind.
  if (answerCount(answer) != readLength) return I2cOutcome::wrongCount;
  // An answer that carries fewer bytes than its count says is not a read answer.
  if (answer.length < 4 + readLength) return I2cOutcome::wrongKind;
  if (readLength > 0 && dst) std::copy_n(answer.payload + 4, readLength, dst);
  return I2cOutcome::done;
}

}  // namespace varlo
