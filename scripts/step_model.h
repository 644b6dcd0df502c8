#pragma once
// The steps a board holds, in memory: what the compiler builds and encodes
// into store records, and what the procedure read-back decodes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varlo {

// The values of a script's [SETTING] section.
struct StepSettings {
  int32_t dataRate = 0;
  int32_t picWidth = 0;
  int32_t picHeight = 0;
  int32_t format = 0;
  int32_t lane = 0;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  int32_t refClk = 0;
  uint8_t reserved3 = 0;
  uint8_t reserved4 = 0;
  int32_t i2cAddr = 0;
  uint8_t i2c10Bit = 0;
  uint8_t i2cNoAck = 0;
  uint8_t crc = 0;
  uint8_t reserved5 = 0;
  uint8_t skip = 0;
  uint8_t snapCount = 0;
  uint8_t log = 0;
};

enum ActionType : int32_t { kActionI2cWrite = 0, kActionI2cRead = 1, kActionPower = 2, kActionReset = 3, kActionDelay = 4 };

// One action line.
struct StepAction {
  int32_t type = 0;
  int32_t value = 0;   // REG_LEN, pin level or milliseconds
  uint8_t length = 0;  // WRITE_LEN or READ_LEN
  std::vector<uint8_t> data;
};

// One step as the board holds it.
struct StepRecord {
  uint8_t kind = 0;  // 0 stream step, 1 control step
  int32_t reserved = 0;
  int32_t actionCount[2] = {0, 0};
  StepSettings settings;
  std::vector<StepAction> actions[2];
};

struct StepTable {
  int32_t stepCount = 0;
  std::vector<StepRecord> steps;
};

// One entry of a step directory or of a scanned run-script.
struct StepEntry {
  std::optional<std::string> settingFileName;  // a pair's setting file
  std::optional<std::string> stepFileName;     // a pair's register file, or a script; none when reserved
  uint8_t extraFileCount = 0;                  // scripts beyond the first that a pair's merge made

  bool reserved() const { return !stepFileName; }
  bool pair() const { return settingFileName.has_value(); }
};

// A compiled step's display name.
struct AliasEntry {
  int32_t stepId = 0;
  std::string name;  // at most 255 bytes
};

// A step's picture: its size and its FORMAT on the picture pipe.
struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
};

// The host's progress callback: board index, one line of text, user value.
using LogCallback = void (*)(int boardIndex, const char* text, int userValue);

// Store records of the board.
constexpr size_t kStepCountRecordSize = 10;
constexpr size_t kSettingRecordSize = 49;
constexpr size_t kStepHeaderRecordSize = 74;
constexpr size_t kActionRecordHeadSize = 16;
constexpr size_t kMaxNameBytes = 255;

std::vector<uint8_t> encodeStepCountRecord(int32_t stepCount);
std::vector<uint8_t> encodeSettingRecord(const StepSettings& settings, int stepId);
std::vector<uint8_t> encodeStepHeaderRecord(const StepRecord& step, int stepId);
std::vector<uint8_t> encodeActionRecord(const StepAction& action, int stepId, int list, int index);

}  // namespace varlo
