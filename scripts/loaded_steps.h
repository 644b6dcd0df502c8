#pragma once
// What a board was loaded with: the compile in progress, the last load's
// alias list, step entries and picture sizes, and the cursors of the walks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scripts/step_model.h"

namespace varlo {

struct LoadedSteps {
  // The script being compiled.
  std::unique_ptr<StepRecord> compileStep;
  std::vector<StepAction> compileActions;
  std::unique_ptr<StepSettings> compileSettings;

  std::vector<AliasEntry> aliasList;  // room for the last load's step count
  int32_t aliasCount = 0;
  int32_t aliasCursor = 0;
  std::vector<StepEntry> stepEntries;
  int32_t registerStepCursor = 0;
  int32_t registerStepSubIndex = 0;
  std::string currentSettingName;  // at most 255 bytes
  std::string stepNameBuffer;      // merged names built by the walk and the lookups
  std::string scriptPath;          // the run-script last scanned
  std::vector<FrameSize> frameSizes;

  // Frees the step entries and clears the register-step walk and the
  // current setting name.
  void freeStepEntries();
  // What closing the board frees: the lists of the last load.
  void releaseLoad();
};

}  // namespace varlo
