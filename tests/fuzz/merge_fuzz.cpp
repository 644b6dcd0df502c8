// The merge: a setting file and a register file into test-step scripts,
// through the file-level call the loader and the Tervane tool use.
//
// Input: the setting file, then the line "%%%% register" and the register
// file (fuzz_support.h). Without that line, the register file is empty.
#include <string>

#include "convert/merge.h"
#include "fuzz_check.h"
#include "fuzz_files.h"

using namespace varlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<fuzz::NamedPart> parts =
      fuzz::splitParts(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::filesystem::path& dir = fuzz::ScratchDir::instance().fresh();
  const std::filesystem::path setting = dir / "setting.txt", reg = dir / "register.txt", out = dir / "a+b.txt";
  fuzz::writeFile(setting, parts[0].content);
  fuzz::writeFile(reg, parts.size() > 1 ? parts[1].content : std::string_view{});

  const int made = MergeSettingAndRegister(out, setting, reg);
  FUZZ_CHECK(made >= 0);
  // The first script and every further one the count names are there.
  FUZZ_CHECK(std::filesystem::is_regular_file(out));
  for (int k = 1; k < made; ++k) FUZZ_CHECK(std::filesystem::is_regular_file(mergedScriptPath(out, static_cast<unsigned>(k))));
  FUZZ_CHECK(!std::filesystem::exists(mergedScriptPath(out, static_cast<unsigned>(std::max(made, 1)))));

  for (size_t line : settingLinesLeftOut(setting)) FUZZ_CHECK(line >= 1);
  return 0;
}
