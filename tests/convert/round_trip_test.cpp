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
#include "text/clean_line_reader.h"
#include "scripts/script_compiler.h"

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

// The I2C part of what the script compiler makes of a script: its lines
// parsed by the compiler's own line parser.
CompiledI2c compileI2c(const std::filesystem::path& script) {
  CompiledI2c compiled;
  Section section = Section::none;
  std::ifstream in(script, std::ios::binary);
  CleanLineReader lines(in);
  while (auto clean = lines.next()) {
    ParsedLine parsed = parseScriptLine(*clean, section);
    if (parsed.kind == ParsedLine::Kind::header) section = parsed.section;
    if (!parsed.parsed) continue;
    if (parsed.kind == ParsedLine::Kind::setting && parsed.key == SettingKey::i2cAddr) compiled.i2cAddr = parsed.number;
    const StepAction& a = parsed.action;
    if (parsed.kind == ParsedLine::Kind::action && (a.type == kActionI2cWrite || a.type == kActionI2cRead))
      compiled.actions.push_back({a.type, a.value, a.length, a.data});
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
