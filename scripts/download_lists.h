#pragma once
// What was loaded into a board, by display name and by file name: walks,
// lookups, picture sizes, and the scan of a host run-script for the steps
// it needs. Names handed out point into the LoadedSteps.
#include <cstdint>
#include <string_view>
#include <string>

#include "scripts/loaded_steps.h"

namespace varlo {

// Alias list: room (the last load's step count, 0 before any compile).
int aliasRoom(const LoadedSteps& steps);
// The first display name from index `start` on (it becomes the cursor), or null.
const char* aliasFrom(LoadedSteps& steps, int start);
// The step id of a display name (its index becomes the cursor), or -1.
int stepIdOfAlias(LoadedSteps& steps, const char* aliasName);
// The step id of a display name without moving the cursor, or -1.
int findAliasStepId(const LoadedSteps& steps, const char* aliasName);

// Number of steps by file name.
int registerStepCount(const LoadedSteps& steps);
// The register-step walk: the first or next file name in step-id order,
// reserved steps skipped; null at the end.
const char* firstRegisterStepName(LoadedSteps& steps);
const char* nextRegisterStepName(LoadedSteps& steps);
// The step id of a file name or merged name, or -1.
int findStepByFileName(LoadedSteps& steps, const std::string& name);
// The step id of the current setting file merged with this register file, or -1.
int findRegisterStep(LoadedSteps& steps, const char* registerFileName);
// Names the setting file of later register-file lookups (cut at 255 bytes).
void setCurrentSetting(LoadedSteps& steps, const char* settingName);

// The picture size of a step: 0 with width and height in sizeOut (when
// given), or -1 for a step id without a size.
int frameSizeOf(const LoadedSteps& steps, int stepId, int32_t* sizeOut);
// A step's FORMAT and its bytes per pixel (0 for a FORMAT without a picture
// layout) into formatOut[0] and [1]: 0, or -1 when there is no such step.
int frameFormatOf(const LoadedSteps& steps, int stepId, int32_t* formatOut);

// Scans a run-script for SetVarloSetting(), RunTestStepFile() and
// RunRegisterFile() lines; the number of step entries made, or -1 when the
// run-script cannot be opened (logged).
int searchRunScript(LoadedSteps& steps, const char* runScriptPath, LogCallback log, int boardIndex, int userValue);
// The scan of a run-script's text: replaces the step entries with those it
// finds and gives their number.
int scanRunScript(LoadedSteps& steps, std::string_view runScript, LogCallback log, int boardIndex, int userValue);

}  // namespace varlo
