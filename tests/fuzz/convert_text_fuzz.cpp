// The merge and the split on texts held in memory, the same rules the
// file-level calls use, without the files: fast enough for long runs.
//
// Input: the setting text, then the line "%%%% register" and the register
// text (fuzz_files.h). The whole input is also split as one script.
#include <string>

#include "convert/merge.h"
#include "convert/split.h"
#include "fuzz_check.h"
#include "fuzz_files.h"

using namespace varlo;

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

  // A split's pair merges again.
  const SplitTexts pair = splitTestStepText(input);
  FUZZ_CHECK(mergeSettingAndRegisterText(pair.setting, pair.registers, [](unsigned, std::string_view) { return true; }) >= 0);
  return 0;
}
