// A script split into a setting/register pair and merged back compiles to
// the same I2C actions.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/merge.h"
#include "convert/split.h"
#include "convert_files.h"
#include "scripts/line_rules.h"

namespace varlo {
namespace {

using test::writeFile;

struct I2cAction {
  int type;  // 0 write, 1 read
  std::int32_t value;
  std::uint8_t length;
  std::vector<std::uint8_t> data;
  bool operator==(const I2cAction&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const I2cAction& a) {
    out << (a.type == 0 ? "I2C_W" : "I2C_R") << " value " << a.value << " length " << int{a.length} << " data";
    for (auto b : a.data) out << ' ' << int{b};
    return out;
  }
};

struct CompiledI2c {
  std::optional<std::int32_t> i2cAddr;
  std::vector<I2cAction> actions;  // of every action section, in file order
};

std::optional<std::int32_t> firstNumber(std::span<char> text) {
  const auto list = splitValues(text, 1);
  if (list.values.empty()) return std::nullopt;
  return parseNumber(list.values.front());
}

std::vector<std::uint8_t> lowBytes(std::span<const std::span<char>> values, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count && i < values.size(); ++i) {
    const auto number = parseNumber(values[i]);
    if (!number) break;
    bytes.push_back(static_cast<std::uint8_t>(*number));
  }
  return bytes;
}

// The I2C part of the script compiler: sections, key lines and the values of
// "I2C_ADDR", "I2C_W" and "I2C_R", read with the script line and value rules.
CompiledI2c compileI2c(const std::filesystem::path& script) {
  enum class Section { none, setting, action };
  CompiledI2c compiled;
  Section section = Section::none;
  std::ifstream in(script, std::ios::binary);
  std::string line;
  while (readScriptLine(in, line)) {
    const auto clean = cleanScriptLine(line);
    if (!clean) continue;
    const std::string_view text = asText(*clean);
    if (text == "[SETTING]") section = Section::setting;
    if (text == "[STREAM_ON]" || text == "[STREAM_OFF]" || text == "[CONTROL]") section = Section::action;
    if (section == Section::none || text.front() == '[') continue;

    const std::size_t separator = text.find(section == Section::setting ? '=' : ':');
    if (separator == std::string_view::npos) continue;
    std::string_view key = text.substr(0, separator);
    while (!key.empty() && isBlankByte(key.back())) key.remove_suffix(1);
    const auto valueText = clean->subspan(separator + 1);

    if (section == Section::setting && key == "I2C_ADDR") {
      if (const auto address = firstNumber(valueText)) compiled.i2cAddr = address;
    } else if (section == Section::action && (key == "I2C_W" || key == "I2C_R")) {
      const auto first = splitValues(valueText, 1);
      if (first.values.empty()) continue;
      const auto length = parseNumber(first.values.front());
      if (!length) continue;
      I2cAction action{key == "I2C_W" ? 0 : 1, 0, static_cast<std::uint8_t>(*length), {}};
      if (action.type == 0 && first.rest) {
        action.data = lowBytes(splitValues(*first.rest, action.length).values, action.length);
      } else if (action.type == 1 && first.rest) {
        const auto values = splitValues(*first.rest, maxValueCount).values;
        if (values.empty()) continue;
        const auto registerLength = parseNumber(values.front());
        if (!registerLength) continue;
        action.value = *registerLength;
        action.data = lowBytes(std::span(values).subspan(1), static_cast<std::size_t>(*registerLength));
      }
      compiled.actions.push_back(action);
    }
  }
  return compiled;
}

class RoundTrip : public test::ScratchDir {};

TEST_F(RoundTrip, SplitAndMergedScriptCompilesToTheSameI2cActions) {
  const std::string script =
      "[SETTING]\n"
      "$ALIAS = Round trip\n"
      "I2C_ADDR = 0x36\n"
      "PIC_WIDTH = 2592\n"
      "[STREAM_ON]\n"
      "PWR: 1\n"
      "I2C_W: 2, 0x1a, 0x80\n"          // 8-bit register, data byte
      "I2C_W : 3,0x3a,0x1c,0x05\n"      // 16-bit register, data byte
      "I2C_W: 3, 0x31, 0x03, 0x11 // x\n"
      "I2C_R: 6\n"                      // read without register address
      "I2C_R: 1, 1, 0x30\n"             // 8-bit register address
      "I2C_R: 2, 2, 0x3a, 0x1c\n"       // 16-bit register address
      "I2C_R : 16, 0x2, 0x30, 0x2a\n"
      "DELAY: 10\n"
      "[STREAM_OFF]\n"
      "RST: 0\n";
  writeFile(path("cam.txt"), script);
  ASSERT_EQ(SplitTestStep(path("cam.txt"), path("cam.setting.txt"), path("cam.Register.ovt")), 0);
  ASSERT_EQ(MergeSettingAndRegister(path("merged.txt"), path("cam.setting.txt"),
                                    path("cam.Register.ovt")),
            1);

  const CompiledI2c original = compileI2c(path("cam.txt"));
  const CompiledI2c merged = compileI2c(path("merged.txt"));
  ASSERT_EQ(original.actions.size(), 7u);
  EXPECT_EQ(original.actions[3], (I2cAction{1, 0, 6, {}}));
  EXPECT_EQ(original.actions[6], (I2cAction{1, 2, 16, {0x30, 0x2a}}));
  EXPECT_EQ(merged.actions, original.actions);
  EXPECT_EQ(merged.i2cAddr, original.i2cAddr);
  EXPECT_EQ(merged.i2cAddr, 0x36);
}

}  // namespace
}  // namespace varlo
