#pragma once
// Split of a test-step script into a setting file and a register file.

#include <filesystem>
#include <string>
#include <string_view>

namespace varlo {

// Writes every I2C_W and I2C_R action line of the script as one register line
// to the register file and every other line to the setting file (blank and
// comment lines only until the first [STREAM_ON] or [STREAM_OFF] line).
//
// Result: 0 on success; -3 when the script cannot be opened for reading, -1
// when the setting file cannot be created or written, -2 when the register
// file cannot be created or written.
int SplitTestStep(const std::filesystem::path& scriptPath,
                  const std::filesystem::path& settingPath,
                  const std::filesystem::path& registerPath);

// The two texts that the split of a script held in memory gives.
struct SplitTexts {
  std::string setting;
  std::string registers;
};
SplitTexts splitTestStepText(std::string_view script);

}  // namespace varlo
