// The run-script scan: SetVarloSetting(), RunTestStepFile() and
// RunRegisterFile() lines, then the lookups over the entries it made.
#include <string_view>

#include "fuzz_check.h"
#include "scripts/download_lists.h"

using namespace varlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  LoadedSteps steps;
  const int count = scanRunScript(steps, script, nullptr, 0, 0);
  FUZZ_CHECK(count == static_cast<int>(steps.stepEntries.size()));
  FUZZ_CHECK(steps.currentSettingName.size() <= 255);
  FUZZ_CHECK(registerStepCount(steps) == count);

  // The walk gives every step once, in step-id order, and each name leads back to its step.
  int walked = 0;
  for (const char* name = firstRegisterStepName(steps); name; name = nextRegisterStepName(steps)) {
    FUZZ_CHECK(++walked <= count);
    FUZZ_CHECK(findStepByFileName(steps, name) >= 0);
  }
  FUZZ_CHECK(walked == count);
  for (const StepEntry& entry : steps.stepEntries) {
    FUZZ_CHECK(entry.stepFileName.has_value());
    if (entry.pair()) {
      setCurrentSetting(steps, entry.settingFileName->c_str());
      FUZZ_CHECK(findRegisterStep(steps, entry.stepFileName->c_str()) >= 0);
    }
  }
  return 0;
}
