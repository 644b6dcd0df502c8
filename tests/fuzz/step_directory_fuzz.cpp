// The step directory as the loader reads it: a directory file, the scripts
// and the setting/register pairs it names, loaded into a board that answers
// every frame.
//
// Input: the directory file, then the files of its folder, each after a
// line "%%%% NAME" (fuzz_files.h). The directory file is written as steps.cfg.
#include <string>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "scripted_device.h"
#include "scripts/download_lists.h"
#include "scripts/step_loader.h"

using namespace varlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<fuzz::NamedPart> parts =
      fuzz::splitParts(std::string_view(reinterpret_cast<const char*>(data), size));
  // Names in the directory file are joined to its folder: keep them in it
  // (a name that leads out could reach a device file that never ends).
  if (parts.front().content.find("..") != std::string_view::npos) return 0;

  const std::filesystem::path folder = fuzz::ScratchDir::instance().fresh() / "steps";
  const std::filesystem::path directoryFile = folder / "steps.cfg";
  std::filesystem::create_directory(folder);
  fuzz::writeFile(directoryFile, parts.front().content);
  for (size_t i = 1; i < parts.size(); ++i)
    if (fuzz::safeFileName(parts[i].name) && parts[i].name != "steps.cfg")
      fuzz::writeFile(folder / parts[i].name, parts[i].content);

  auto [link, device] = fuzz::scriptedLink();
  device->answerEveryFrame = true;
  LoadedSteps loaded;
  const LoadOutcome outcome = loadRegisterFiles(link, loaded, 0, directoryFile.c_str(), nullptr, 0);
  FUZZ_CHECK(outcome == LoadOutcome::loaded || outcome == LoadOutcome::tooManySteps);
  if (outcome == LoadOutcome::loaded && !loaded.stepEntries.empty()) {
    // Every step made has its place in the alias list and the picture sizes,
    // and every name of the walk leads back to one of them.
    const int count = registerStepCount(loaded);
    FUZZ_CHECK(loaded.frameSizes.size() == static_cast<size_t>(count));
    FUZZ_CHECK(loaded.aliasList.size() >= static_cast<size_t>(count));
    for (const char* name = firstRegisterStepName(loaded); name; name = nextRegisterStepName(loaded)) {
      const int id = findStepByFileName(loaded, name);
      FUZZ_CHECK(id >= 0 && id < count);
    }
  }
  return 0;
}
