/*
 * Encodes the board's store records as byte vectors, with every multi-byte number high byte first.
 * Each record starts with a zero byte and its type (1 step count, 2 step header, 3 action, 4
 * setting), then the 16-bit step id where it has one. The step header embeds a full setting record
 * at offset 17, so putSettings serves both encoders, and the firmware checks each record against
 * these exact sizes and offsets.
 */
#include <algorithm>

#include "scripts/step_model.h"

namespace varlo {
namespace {

// Writes the two's-complement bits most significant byte first, so -1 becomes FF FF FF FF.
void put32(std::vector<uint8_t>& out, size_t at, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  out[at] = uint8_t(v >> 24), out[at + 1] = uint8_t(v >> 16), out[at + 2] = uint8_t(v >> 8), out[at + 3] = uint8_t(v);
}

// Only the low 16 bits of value are kept, so a step id of 65536 would be written as 00 00.
void put16(std::vector<uint8_t>& out, size_t at, int value) {
  out[at] = uint8_t(value >> 8), out[at + 1] = uint8_t(value);
}

// The setting record's bytes at `at` (49 bytes: type word, step id, settings).
void putSettings(std::vector<uint8_t>& out, size_t at, const StepSettings& s, int stepId) {
  out[at] = 0x00;
  out[at + 1] = 0x04;
  put16(out, at + 2, stepId);
  put32(out, at + 4, s.dataRate);
  put32(out, at + 8, s.picWidth);
  put32(out, at + 12, s.picHeight);
  put32(out, at + 16, s.format);
  put32(out, at + 20, s.lane);
  put32(out, at + 24, s.reserved1);
  put32(out, at + 28, s.reserved2);
  put32(out, at + 32, s.refClk);
  out[at + 36] = s.reserved3;
  out[at + 37] = s.reserved4;
  put32(out, at + 38, s.i2cAddr);
  out[at + 42] = s.i2c10Bit;
  out[at + 43] = s.i2cNoAck;
  out[at + 44] = s.crc;
  out[at + 45] = s.reserved5;
  out[at + 46] = s.skip;
  out[at + 47] = s.snapCount;
  out[at + 48] = s.log;
}

}  // namespace

// Ten bytes: 00 01, the count at bytes 2..5, then four zero bytes.
std::vector<uint8_t> encodeStepCountRecord(int32_t stepCount) {
  std::vector<uint8_t> out(kStepCountRecordSize, 0);
  out[1] = 0x01;
  put32(out, 2, stepCount);
  return out;
}

std::vector<uint8_t> encodeSettingRecord(const StepSettings& settings, int stepId) {
  std::vector<uint8_t> out(kSettingRecordSize, 0);
  putSettings(out, 0, settings, stepId);
  return out;
}

// The embedded setting fills bytes 17..65; bytes 66..73 stay zero.
std::vector<uint8_t> encodeStepHeaderRecord(const StepRecord& step, int stepId) {
  std::vector<uint8_t> out(kStepHeaderRecordSize, 0);
  out[1] = 0x02;
  put16(out, 2, stepId);
  out[4] = step.kind;
  put32(out, 5, step.reserved);
  put32(out, 9, step.actionCount[0]);
  put32(out, 13, step.actionCount[1]);
  putSettings(out, 17, step.settings, stepId);
  return out;
}

std::vector<uint8_t> encodeActionRecord(const StepAction& action, int stepId, int list, int index) {
  // The data that travels: WRITE_LEN bytes of a write, REG_LEN bytes of a read.
  size_t dataSize = 0;
  if (action.type == kActionI2cWrite) dataSize = action.length;
  if (action.type == kActionI2cRead) dataSize = static_cast<size_t>(std::max(action.value, 0));
  // The clamp keeps copy_n inside the data, and a negative REG_LEN counts as 0; a read with
  // REG_LEN 2 and three data bytes gives dataSize 2 and an 18-byte record.
  dataSize = std::min(dataSize, action.data.size());
  std::vector<uint8_t> out(kActionRecordHeadSize + dataSize, 0);
  out[1] = 0x03;
  put16(out, 2, stepId);
  out[4] = static_cast<uint8_t>(list);
  put16(out, 5, index);
  put32(out, 7, action.type);
  put32(out, 11, action.value);
  out[15] = action.length;
  std::copy_n(action.data.begin(), dataSize, out.begin() + kActionRecordHeadSize);
  return out;
}

}  // namespace varlo
