// Register lines and action lines in the plain form are turned in one pass;
// these tests hold that pass to the general line rules, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "convert/register_action.h"
#include "convert/split.h"
#include "text/line_rules.h"
#include "text/number_text.h"

namespace varlo {
namespace {

// What the general rules make of one register line: the merge's cleaning,
// the cut at ';', the device and the action line (empty when none).
struct GeneralAction {
  bool access = false;
  std::uint32_t device = 0;
  std::string action;
};

GeneralAction generalAction(std::string_view raw) {
  GeneralAction result;
  const auto clean = cleanLineView(raw, std::string_view::npos);
  if (!clean || digitValue(clean->front(), 16) < 0) return result;
  const std::string_view line = clean->substr(0, clean->find(';'));
  result.access = true;
  result.device = registerLineDevice(line);
  appendRegisterAction(result.action, line);
  return result;
}

void expectSameAsGeneralRules(std::string_view raw) {
  PlainRegisterLine plain;
  if (!readPlainRegisterLine(raw, plain)) return;
  const GeneralAction general = generalAction(raw.substr(0, plain.length));
  ASSERT_TRUE(general.access) << raw;
  EXPECT_EQ(plain.device, general.device) << raw;
  std::string action;
  appendPlainRegisterAction(action, plain);
  EXPECT_EQ(action, general.action) << raw;
}

TEST(PlainRegisterLine, TakesTheUsualLinesAndLeavesTheRestToTheGeneralRules) {
  const struct {
    std::string_view raw;
    bool plain;
    std::size_t length;  // of the plain line, its line end included
  } cases[] = {
      {"6c 3a1c 05\n", true, 11},
      {"6c 3a1c 05\r\nnext", true, 12},
      {"6c 3a1c 05", true, 10},
      {"6C 1A 80\n", true, 9},
      {"6c 3a1 05\n", true, 10},
      {"6d 3\n", true, 5},
      {"d9 ffff 30\n", true, 11},
      {"6c 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n", true, 48},
      {"6c\n", false, 0},            // no token after the device
      {"6c \n", false, 0},           // a blank at the end
      {"6c  1a\n", false, 0},        // two blanks
      {"6c\t1a\n", false, 0},        // a tab
      {"0x6c 1a\n", false, 0},       // a prefix
      {"6c 1a ; note\n", false, 0},  // a comment
      {"6c 1a//x\n", false, 0},
      {" 6c 1a\n", false, 0},
      {"16c00 1a\n", false, 0},      // a device of five digits
      {"6d 10000 30\n", false, 0},   // a read count of five digits
      {"6c 1a\r\r\n", false, 0},
      {std::string_view("6c 1a\0 80\n", 10), false, 0},
  };
  for (const auto& c : cases) {
    PlainRegisterLine plain;
    EXPECT_EQ(readPlainRegisterLine(c.raw, plain), c.plain) << c.raw;
    if (c.plain) {
      EXPECT_EQ(plain.length, c.length) << c.raw;
    }
    expectSameAsGeneralRules(c.raw);
  }
}

// Lines built from the bytes that matter to the rules, most of them close
// to the plain form.
std::string randomRegisterLine(std::mt19937& random) {
  static constexpr std::string_view hex = "0123456789abcdefABCDEF";
  static constexpr std::string_view odd = " \t\r;/#x\n";
  std::string line;
  const int tokens = static_cast<int>(random() % 8);
  for (int t = 0; t <= tokens; ++t) {
    if (t > 0) line += ' ';
    const int digits = 1 + static_cast<int>(random() % (t < 2 ? 6 : 9));
    for (int d = 0; d < digits; ++d) line += hex[random() % hex.size()];
  }
  if (random() % 4 == 0) line.insert(random() % (line.size() + 1), 1, odd[random() % odd.size()]);
  if (random() % 3 == 0) line += '\r';
  if (random() % 4 != 0) line += '\n';
  return line;
}

TEST(PlainRegisterLine, TurnsEveryLineLikeTheGeneralRules) {
  std::mt19937 random(7);
  int plainLines = 0;
  for (int i = 0; i < 20'000; ++i) {
    const std::string raw = randomRegisterLine(random);
    PlainRegisterLine plain;
    plainLines += readPlainRegisterLine(raw, plain) ? 1 : 0;
    expectSameAsGeneralRules(raw);
    if (HasFailure()) return;
  }
  // Both kinds of line were tried.
  EXPECT_GT(plainLines, 2'000);
  EXPECT_LT(plainLines, 18'000);
}

// An action line in the plain form, or close to it.
std::string randomActionLine(std::mt19937& random) {
  static constexpr std::string_view odd = " \t\r,x:;/-\n";
  std::string line = random() % 2 == 0 ? "I2C_W:" : "I2C_R:";
  const int fields = static_cast<int>(random() % 7);
  for (int f = 0; f < fields; ++f) {
    if (f > 0) line += ',';
    if (random() % 4 != 0) line += ' ';
    const unsigned value = static_cast<unsigned>(random() % (f < 2 ? 8 : 400));
    char text[16];
    std::snprintf(text, sizeof text, random() % 3 == 0 || f == 0 ? "%u" : "0x%x", value);
    line += text;
  }
  if (random() % 4 == 0) line += random() % 2 == 0 ? ", " : ",";
  if (random() % 5 == 0) line.insert(6 + random() % (line.size() - 5), 1, odd[random() % odd.size()]);
  if (random() % 3 == 0) line += '\r';
  if (random() % 4 != 0) line += '\n';
  return line;
}

// A blank before a line takes it out of the plain form and changes nothing
// else under the line rules (a line passed through unchanged keeps it).
std::string withBlankBeforeActions(std::string_view text) {
  std::string out;
  ScriptLines lines(text);
  while (const auto raw = lines.next()) {
    if (raw->starts_with("I2C_")) out += '\t';
    out += *raw;
  }
  return out;
}

std::string withoutTabs(std::string text) {
  std::erase(text, '\t');
  return text;
}

TEST(PlainActionLine, SplitsEveryLineLikeTheGeneralRules) {
  std::mt19937 random(11);
  for (int i = 0; i < 2'000; ++i) {
    std::string script = i % 2 == 0 ? "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\n" : "[STREAM_ON]\n";
    for (int l = 0; l < 10; ++l) script += randomActionLine(random);
    script += "[STREAM_OFF]\nI2C_ADDR = 0x1b\n";
    const SplitTexts plain = splitTestStepText(script);
    const SplitTexts general = splitTestStepText(withBlankBeforeActions(script));
    ASSERT_EQ(withoutTabs(plain.setting), withoutTabs(general.setting)) << script;
    ASSERT_EQ(withoutTabs(plain.registers), withoutTabs(general.registers)) << script;
  }
}

std::string lowerX(std::string text) {
  std::replace(text.begin(), text.end(), 'X', 'x');
  return text;
}

// Lines are read in pieces of at most 255 bytes, and the last one may end
// with the text. "0X" takes a line out of the plain form and means the same.
TEST(PlainActionLine, LinesAtThePieceLimitAndAtTheTextEndSplitLikeTheGeneralRules) {
  for (const std::string ending : {"\n", "\r\n", ""}) {
    for (std::size_t total = 250; total <= 260; ++total) {
      std::string line = "I2C_W: 2, 0x01";
      while (line.size() + ending.size() + 3 <= total) line += ", 7";
      line += std::string(total - ending.size() - line.size(), '7');
      const std::string script = "I2C_ADDR = 0x36\n[STREAM_ON]\n" + line + ending + (ending.empty() ? "" : "DELAY: 1\n");
      std::string general = script;
      general.replace(general.find("0x01"), 2, "0X");
      const SplitTexts plain = splitTestStepText(script);
      const SplitTexts expected = splitTestStepText(general);
      EXPECT_EQ(lowerX(plain.setting), lowerX(expected.setting)) << total;
      EXPECT_EQ(lowerX(plain.registers), lowerX(expected.registers)) << total;
    }
  }
}

}  // namespace
}  // namespace varlo
