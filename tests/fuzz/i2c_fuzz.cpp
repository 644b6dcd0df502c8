// The raw I2C byte lists: a text list of numbers into bytes, and the
// request frames a write or a read with those bytes makes.
//
// Input: the list's count limit, the room for the bytes, the I2C control
// byte, the device address, then the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "board/raw_i2c.h"
#include "text/line_rules.h"
#include "scripted_device.h"

using namespace varlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int maxCount = input.ConsumeIntegralInRange<int>(-2, 300);
  const size_t room = input.ConsumeIntegralInRange<size_t>(0, 300);
  const int control = input.ConsumeIntegral<uint8_t>();
  const int address = input.ConsumeIntegral<uint16_t>();
  const bool read = input.ConsumeBool();
  std::string text = input.ConsumeRemainingBytesAsString();

  std::vector<uint8_t> bytes(room);
  const int count = parseByteList(text, bytes, maxCount);
  FUZZ_CHECK(count >= 0 && count <= std::max(maxCount, 0) && size_t(count) <= room);
  FUZZ_CHECK(count <= static_cast<int>(maxValueCount));
  const std::span<const uint8_t> list(bytes.data(), static_cast<size_t>(count));

  // The frame carries the head and the bytes that fit a request.
  auto [link, device] = fuzz::scriptedLink();
  device->keepWritten = true;
  if (read) {
    std::vector<uint8_t> dst(4);
    FUZZ_CHECK(readI2c(link, control, address, list, 4, dst.data()) == I2cOutcome::noAnswer);
    FUZZ_CHECK(device->written.size() == 1);
    const std::vector<uint8_t>& frame = device->written[0];
    const size_t carried = std::min<size_t>(list.size(), kMaxI2cTextAddressBytes);
    FUZZ_CHECK(frame.size() == 5 + 6 + carried);
    FUZZ_CHECK(std::equal(list.begin(), list.begin() + static_cast<long>(carried), frame.begin() + 10));
  } else {
    FUZZ_CHECK(writeI2c(link, control, address, list, count) == I2cOutcome::noAnswer);
    FUZZ_CHECK(device->written.size() == 1);
    const std::vector<uint8_t>& frame = device->written[0];
    const size_t carried = std::min<size_t>(list.size(), kMaxI2cWriteBytes);
    FUZZ_CHECK(frame.size() == 5 + 4 + carried);
    FUZZ_CHECK(frame[4] == kI2cTransfer && frame[5] == uint8_t(control));
    FUZZ_CHECK(frame[6] == uint8_t(address >> 8) && frame[7] == uint8_t(address));
    FUZZ_CHECK(std::equal(list.begin(), list.begin() + static_cast<long>(carried), frame.begin() + 8));
  }
  return 0;
}
