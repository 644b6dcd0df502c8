#pragma once
// What a board was loaded with: the last load's alias list, step entries,
// picture sizes and report, and the cursors of the walks.
#include <cstdint>
#include <string>
#include <vector>

#include "scripts/load_report.h"
#include "scripts/step_model.h"

namespace varlo {

struct LoadedSteps {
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
  // What the last load did; started afresh by each load, kept across closing.
  LoadReport report;

  // Frees the step entries and clears the register-step walk and the
  // current setting name.
  void freeStepEntries();
  // What closing the board frees: the lists of the last load.
  void releaseLoad();
};

}  // namespace varlo
