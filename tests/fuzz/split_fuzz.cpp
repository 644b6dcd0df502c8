// The split: a test-step script into a setting file and a register file,
// through the file-level call of the Tervane tool; what it writes merges
// back into a script again.
#include <string>

#include "convert/merge.h"
#include "convert/split.h"
#include "fuzz_check.h"
#include "fuzz_files.h"

using namespace varlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& dir = fuzz::ScratchDir::instance().fresh();
  const std::filesystem::path script = dir / "script.txt", setting = dir / "setting.txt", reg = dir / "register.txt";
  fuzz::writeFile(script, std::string_view(reinterpret_cast<const char*>(data), size));

  FUZZ_CHECK(SplitTestStep(script, setting, reg) == 0);
  FUZZ_CHECK(std::filesystem::is_regular_file(setting) && std::filesystem::is_regular_file(reg));
  // The pair it wrote merges again.
  FUZZ_CHECK(MergeSettingAndRegister(dir / "merged.txt", setting, reg) >= 0);
  return 0;
}
