/*
 * Finds the test-step and register files that a run script names and answers lookups over them.
 * scanRunScript fills the record's step entries, and every other function reads that list: each
 * entry takes step ids in order, one for a reserved or plain entry and one plus extraFileCount for
 * a pair. The register-step walk keeps its place in registerStepCursor and registerStepSubIndex on
 * the record, so nextRegisterStepName must follow firstRegisterStepName on the same record. Names
 * built for pairs live in stepNameBuffer and hold only until the next call that rebuilds it.
 */
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

#include "scripts/download_lists.h"

#include "formats/picture_formats.h"
#include "platform/files.h"
#include "text/clean_line_reader.h"
#include "scripts/log_line.h"
#include "scripts/step_loader.h"

namespace varlo {
namespace {

// The alias entry with this name: its index, or -1.
int findAlias(const LoadedSteps& record, const char* name) {
  // A null name matches nothing, and empty entries never match. Only the first aliasCount entries
  // that the list really holds are searched.
  if (!name) return -1;
  for (int i = 0; i < record.aliasCount && static_cast<size_t>(i) < record.aliasList.size(); ++i) {
    const std::string& entry = record.aliasList[size_t(i)].name;
    if (!entry.empty() && entry == name) return i;
  }
  return -1;
}

// Gives the first non-empty name at or after start and stores its index in aliasCursor. The
// pointer stays valid while aliasList is unchanged.
const char* aliasFromIndex(LoadedSteps& record, int start) {
  for (int i = start; i < record.aliasCount && static_cast<size_t>(i) < record.aliasList.size(); ++i) {
    if (!record.aliasList[size_t(i)].name.empty()) {
      record.aliasCursor = i;
      return record.aliasList[size_t(i)].name.c_str();
    }
  }
  return nullptr;
}

// The step id of a file name or merged name, or -1. Builds merged names in
// the board's name buffer.
int stepIdOfFileName(LoadedSteps& record, const std::string& name) {
  // Ids count as in the walk. For entries [plain "a", pair with 2 extras, plain "b"], "a" is 0,
  // the merged name 1, the extras 2 and 3, and "b" is 4. A reserved entry uses an id but matches
  // nothing.
  int id = 0;
  for (const StepEntry& entry : record.stepEntries) {
    if (entry.reserved()) {
      ++id;
    } else if (!entry.pair()) {
      if (*entry.stepFileName == name) return id;
      ++id;
    } else {
      record.stepNameBuffer = mergedStepName(entry);
      if (record.stepNameBuffer == name) return id;
      for (int n = 1; n <= entry.extraFileCount; ++n) {
        ++id;
        record.stepNameBuffer = extraStepName(entry, n);
        if (record.stepNameBuffer == name) return id;
      }
      ++id;
    }
  }
  return -1;
}

// sizeOut must hold two int32 values (width, then height). With null, only the id is checked.
int writeFrameSize(const LoadedSteps& record, int stepId, int32_t* sizeOut) {
  if (stepId < 0 || static_cast<size_t>(stepId) >= record.frameSizes.size()) return -1;
  if (sizeOut) {
    sizeOut[0] = record.frameSizes[size_t(stepId)].width;
    sizeOut[1] = record.frameSizes[size_t(stepId)].height;
  }
  return 0;
}

std::string registerStepName(const LoadedSteps& record, const char* registerFileName) {
  // For setting "S1" and file "R" this gives "S1+R.txt"; a null file gives "S1+.txt".
  return record.currentSettingName + "+" + (registerFileName ? registerFileName : "") + ".txt";
}

// The register-step walk from entry `from`: the next step's name, or null.
const char* walkFrom(LoadedSteps& record, size_t from) {
  for (size_t i = from; i < record.stepEntries.size(); ++i) {
    const StepEntry& entry = record.stepEntries[i];
    if (entry.reserved()) continue;
    const int index = static_cast<int>(i);
    if (!entry.pair()) {
      record.registerStepCursor = index + 1;
      record.registerStepSubIndex = 0;
      return entry.stepFileName->c_str();
    }
    // A pair with 2 extras takes three calls: the merged name (sub becomes 1), extra 1 (sub 2),
    // then extra 2, where 3 > 2 moves the cursor past the entry.
    if (entry.extraFileCount == 0) {
      record.stepNameBuffer = mergedStepName(entry);
      record.registerStepCursor = index + 1;
      record.registerStepSubIndex = 0;
    } else if (record.registerStepSubIndex == 0 || static_cast<int>(i) != record.registerStepCursor) {
      record.stepNameBuffer = mergedStepName(entry);
      record.registerStepCursor = index;
      record.registerStepSubIndex = 1;
    } else {
      const int n = record.registerStepSubIndex;
      record.stepNameBuffer = extraStepName(entry, n);
      if (n + 1 > entry.extraFileCount) {
        record.registerStepCursor = index + 1;
        record.registerStepSubIndex = 0;
      } else {
        record.registerStepSubIndex = n + 1;
      }
    }
    return record.stepNameBuffer.c_str();
  }
  return nullptr;
}

// The argument of a run-script line: between the first '(' and the first
// ')' after it, blanks removed at both ends; none when it is missing, empty
// or longer than a name may be.
std::optional<std::string> runScriptArgument(std::string_view rest) {
  size_t open = rest.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = rest.find(')', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view arg = rest.substr(open + 1, close - open - 1);
  arg = trimBlanks(arg);
  // The argument of "RunTestStepFile( a.txt )" is "a.txt".
  if (arg.empty() || arg.size() > kMaxNameBytes) return std::nullopt;
  return std::string(arg);
}

}  // namespace

// Gives the list's capacity, but only once some alias has been counted; otherwise 0.
int aliasRoom(const LoadedSteps& steps) { return steps.aliasCount > 0 ? static_cast<int>(steps.aliasList.size()) : 0; }

const char* aliasFrom(LoadedSteps& steps, int start) { return aliasFromIndex(steps, start); }

// Like findAliasStepId, but also moves aliasCursor to the alias found.
int stepIdOfAlias(LoadedSteps& steps, const char* aliasName) {
  int i = findAlias(steps, aliasName);
  if (i < 0) return -1;
  steps.aliasCursor = i;
  return steps.aliasList[size_t(i)].stepId;
}

int findAliasStepId(const LoadedSteps& steps, const char* aliasName) {
  int i = findAlias(steps, aliasName);
  return i < 0 ? -1 : steps.aliasList[size_t(i)].stepId;
}

int registerStepCount(const LoadedSteps& steps) {
  int count = 0;
  // Adds one plus extraFileCount for every entry, reserved ones included.
  for (const StepEntry& entry : steps.stepEntries) count += 1 + entry.extraFileCount;
  return count;
}

const char* firstRegisterStepName(LoadedSteps& steps) {
  steps.registerStepCursor = 0;
  steps.registerStepSubIndex = 0;
  const char* name = walkFrom(steps, 0);
  // An empty list leaves the walk at its start.
  if (!name) steps.registerStepCursor = steps.registerStepSubIndex = 0;
  return name;
}

const char* nextRegisterStepName(LoadedSteps& steps) {
  if (steps.registerStepCursor < 0) return nullptr;
  const int cursor = steps.registerStepCursor, sub = steps.registerStepSubIndex;
  const char* name = walkFrom(steps, static_cast<size_t>(cursor));
  // At the end of the list the cursor stays where it was, so later calls keep returning null.
  if (!name) steps.registerStepCursor = cursor, steps.registerStepSubIndex = sub;
  return name;
}

int findStepByFileName(LoadedSteps& steps, const std::string& name) { return stepIdOfFileName(steps, name); }

int findRegisterStep(LoadedSteps& steps, const char* registerFileName) {
  return stepIdOfFileName(steps, registerStepName(steps, registerFileName));
}

void setCurrentSetting(LoadedSteps& steps, const char* settingName) {
  if (!settingName) return;
  // A setting name holds at most 255 bytes; a longer one is cut there.
  steps.currentSettingName.assign(settingName, strnlen(settingName, kMaxNameBytes));
}

int frameSizeOf(const LoadedSteps& steps, int stepId, int32_t* sizeOut) { return writeFrameSize(steps, stepId, sizeOut); }

// formatOut must hold two int32 values: the format and its bytes per pixel. The range check is the
// same as for frame sizes.
int frameFormatOf(const LoadedSteps& steps, int stepId, int32_t* formatOut) {
  if (stepId < 0 || static_cast<size_t>(stepId) >= steps.frameSizes.size()) return -1;
  if (formatOut) {
    const int32_t format = steps.frameSizes[size_t(stepId)].format;
    formatOut[0] = format;
    formatOut[1] = int32_t(formats::bytesPerPixel(format));
  }
  return 0;
}

int searchRunScript(LoadedSteps& record, const char* runScriptPath, LogCallback logCallback, int boardIndex,
                    int userValue) {
  // A null path or an unreadable file is logged and gives -1, and the step entries stay as they
  // were.
  const std::optional<platform::InputText> text =
      runScriptPath ? platform::readInputFile(runScriptPath) : std::nullopt;
  if (!text) {
    logLine(logCallback, boardIndex, userValue, "%s - can't execute \"%s\" script\n", "SearchingRegisterFiles",
            runScriptPath ? runScriptPath : "");
    return -1;
  }
  record.scriptPath = runScriptPath;
  return scanRunScript(record, text->view(), logCallback, boardIndex, userValue);
}

int scanRunScript(LoadedSteps& record, std::string_view in, LogCallback logCallback, int boardIndex, int userValue) {
  // Earlier entries are dropped first, so a second scan replaces the list rather than adding to
  // it.
  record.freeStepEntries();
  CleanLineReader lines(in);
  while (auto clean = lines.next()) {
    const std::string_view text(clean->data(), clean->size());
    // Each of the three keywords is 15 characters long, so rest is the text that follows the
    // keyword.
    const std::string_view rest = text.size() >= 15 ? text.substr(15) : std::string_view{};
    if (text.starts_with("SetVarloSetting")) {
      // A setting line changes the setting only for the register lines after it.
      if (auto arg = runScriptArgument(rest)) record.currentSettingName = *arg;
    } else if (text.starts_with("RunTestStepFile")) {
      auto arg = runScriptArgument(rest);
      if (!arg) continue;
      bool repeat = false;
      // An existing plain entry whose name begins with the argument counts as a repeat, and the
      // line is skipped.
      for (const auto& e : record.stepEntries) repeat = repeat || (!e.pair() && e.stepFileName->starts_with(*arg));
      if (repeat) continue;
      record.stepEntries.push_back({std::nullopt, *arg, 0});
      logLine(logCallback, boardIndex, userValue, "%s - found test step file \"%s\"\n", "SearchingRegisterFiles",
              arg->c_str());
    } else if (text.starts_with("RunRegisterFile")) {
      auto arg = runScriptArgument(rest);
      if (!arg) continue;
      bool repeat = false;
      // A register file is a repeat only under a matching setting, so the same file after a new
      // SetVarloSetting is added again.
      for (const auto& e : record.stepEntries)
        repeat = repeat || (e.pair() && e.stepFileName->starts_with(*arg) &&
                            e.settingFileName->starts_with(record.currentSettingName));
      if (repeat) continue;
      record.stepEntries.push_back({record.currentSettingName, *arg, 0});
      logLine(logCallback, boardIndex, userValue, "%s - found register file \"%s\"; matching to setting file\"%s\"\n",
              "SearchingRegisterFiles", arg->c_str(), record.currentSettingName.c_str());
    }
  }
  // Gives the number of entries, plain and paired, not the number of step ids.
  return static_cast<int>(record.stepEntries.size());
}

}  // namespace varlo
