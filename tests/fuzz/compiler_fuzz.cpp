// The script compiler: one test-step script compiled into store records and
// sent to a board that answers every frame, or stops answering part way.
//
// Input: one byte that says after how many frames the board stops answering
// (0: it never stops), then the script.
#include <sstream>
#include <string>

#include "scripted_device.h"
#include "scripts/script_compiler.h"

using namespace varlo;

// Nothing of a compile stays behind in the board's record: the compiler owns it.
template <typename T>
constexpr bool holdsCompileState =
    requires(T& t) { t.compileStep; } || requires(T& t) { t.compileSettings; } || requires(T& t) { t.compileActions; };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto [link, device] = fuzz::scriptedLink();
  device->answerEveryFrame = true;
  device->answersLeft = data[0] == 0 ? -1 : data[0] - 1;
  std::istringstream script(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  LoadedSteps steps;
  steps.frameSizes.resize(2);
  const bool sent = compileStepScript(link, steps, 0, script, 1, "step", nullptr, 0);
  if (data[0] == 0) FUZZ_CHECK(sent);
  // The step is named in the alias list, its name never longer than a name may be.
  FUZZ_CHECK(steps.aliasCount == 1 && steps.aliasList.size() >= 1);
  FUZZ_CHECK(steps.aliasList[0].stepId == 1 && !steps.aliasList[0].name.empty());
  FUZZ_CHECK(steps.aliasList[0].name.size() <= kMaxNameBytes);
  static_assert(!holdsCompileState<LoadedSteps>);
  return 0;
}
