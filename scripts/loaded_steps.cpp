/*
 * Clears a board's loaded lists and walk cursors; the report and the scanned script path are left
 * as they are.
 */
#include "scripts/loaded_steps.h"

namespace varlo {

void LoadedSteps::freeStepEntries() {
  stepEntries.clear();
  registerStepCursor = 0;
  registerStepSubIndex = 0;
  currentSettingName.clear();
  stepNameBuffer.clear();
}

void LoadedSteps::releaseLoad() {
  aliasList = {};
  aliasCount = 0;
  if (!stepEntries.empty()) freeStepEntries();
  frameSizes = {};
}

}  // namespace varlo
