// The merge and the split on texts held in memory, the same rules the
// file-level calls use, without the files: fast enough for long runs.
//
// Input: the setting text, then the line "%%%% register" and the register
// text (fuzz_files.h). The whole input is also split as one script.
//
// Lines in the plain form are turned in one pass of their own; each such
// line is also turned by the general rules and the results must agree.
#include <algorithm>
#include <string>

#include "convert/merge.h"
#include "convert/register_action.h"
#include "convert/split.h"
#include "fuzz_check.h"
#include "fuzz_files.h"
#include "text/line_rules.h"
#include "text/number_text.h"

using namespace varlo;

namespace {

// Each plain register line of `registers` gives the device and the action
// line that the general rules give.
void checkPlainRegisterLines(std::string_view registers) {
  PlainRegisterLine plain;
  while (!registers.empty()) {
    if (!readPlainRegisterLine(registers, plain)) {
      const std::size_t feed = registers.find('\n');
      registers.remove_prefix(feed == std::string_view::npos ? registers.size() : feed + 1);
      continue;
    }
    const auto clean = cleanLineView(registers.substr(0, plain.length), std::string_view::npos);
    FUZZ_CHECK(clean && digitValue(clean->front(), 16) >= 0);
    const std::string_view line = clean->substr(0, clean->find(';'));
    FUZZ_CHECK(line == plain.text);
    FUZZ_CHECK(registerLineDevice(line) == plain.device);
    std::string general;
    std::string fast;
    FUZZ_CHECK(appendRegisterAction(general, line));
    appendPlainRegisterAction(fast, plain);
    FUZZ_CHECK(general == fast);
    registers.remove_prefix(plain.length);
  }
}

std::string withoutTabs(std::string text) {
  std::erase(text, '\t');
  return text;
}

// A blank before each action line takes it out of the plain form without
// changing what the line rules make of it; the split must not change
// either (tabs aside, which lines passed through keep).
void checkPlainActionLines(std::string_view script, const SplitTexts& split) {
  std::string general;
  ScriptLines lines(script);
  while (const auto raw = lines.next()) {
    if (raw->size() >= scriptLineMaxBytes - 1) return;  // the blank would move where long lines are cut
    if (raw->starts_with("I2C_")) general += '\t';
    general += *raw;
  }
  const SplitTexts generalSplit = splitTestStepText(general);
  FUZZ_CHECK(withoutTabs(split.setting) == withoutTabs(generalSplit.setting));
  FUZZ_CHECK(withoutTabs(split.registers) == withoutTabs(generalSplit.registers));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<fuzz::NamedPart> parts = fuzz::splitParts(input);
  const std::string_view setting = parts[0].content;
  const std::string_view registers = parts.size() > 1 ? parts[1].content : std::string_view{};

  // The sink sees the scripts in order, and the count agrees with them: one
  // script per group with register lines, or the setting text alone.
  unsigned seen = 0;
  const int groups = mergeSettingAndRegisterText(setting, registers, [&](unsigned k, std::string_view) {
    FUZZ_CHECK(k == seen);
    ++seen;
    return true;
  });
  FUZZ_CHECK(groups >= 0);
  FUZZ_CHECK(seen == unsigned(std::max(groups, 1)));
  FUZZ_CHECK(mergedScripts(setting, registers).size() == seen);

  checkPlainRegisterLines(registers);

  // A split's pair merges again.
  const SplitTexts pair = splitTestStepText(input);
  checkPlainActionLines(input, pair);
  FUZZ_CHECK(mergeSettingAndRegisterText(pair.setting, pair.registers, [](unsigned, std::string_view) { return true; }) >= 0);
  return 0;
}
