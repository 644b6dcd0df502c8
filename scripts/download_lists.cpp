// What was loaded into a board, by display name and by file name: walks,
// lookups, running a step by name, picture sizes, and the scan of a host
// run-script for the steps it needs.
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>

#include "VarloH6W2DllWinXP.h"
#include "scripts/clean_line_reader.h"
#include "scripts/log_line.h"
#include "scripts/step_loader.h"

namespace varlo {
namespace {

// The alias entry with this name: its index, or -1.
int findAlias(const BoardRecord& record, const char* name) {
  if (!name) return -1;
  for (int i = 0; i < record.aliasCount && static_cast<size_t>(i) < record.aliasList.size(); ++i) {
    const std::string& entry = record.aliasList[size_t(i)].name;
    if (!entry.empty() && entry == name) return i;
  }
  return -1;
}

const char* aliasFrom(BoardRecord& record, int start) {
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
int findStepByFileName(BoardRecord& record, const std::string& name) {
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

int writeFrameSize(const BoardRecord& record, int stepId, int32_t* sizeOut) {
  if (stepId < 0 || static_cast<size_t>(stepId) >= record.frameSizes.size()) return -1;
  if (sizeOut) {
    sizeOut[0] = record.frameSizes[size_t(stepId)].width;
    sizeOut[1] = record.frameSizes[size_t(stepId)].height;
  }
  return 0;
}

std::string registerStepName(const BoardRecord& record, const char* registerFileName) {
  return record.currentSettingName + "+" + (registerFileName ? registerFileName : "") + ".txt";
}

// The register-step walk from entry `from`: the next step's name, or null.
const char* walkFrom(BoardRecord& record, size_t from) {
  for (size_t i = from; i < record.stepEntries.size(); ++i) {
    const StepEntry& entry = record.stepEntries[i];
    if (entry.reserved()) continue;
    const int index = static_cast<int>(i);
    if (!entry.pair()) {
      record.registerStepCursor = index + 1;
      record.registerStepSubIndex = 0;
      return entry.stepFileName->c_str();
    }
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
  if (arg.empty() || arg.size() > kMaxNameBytes) return std::nullopt;
  return std::string(arg);
}

}  // namespace
}  // namespace varlo

using namespace varlo;

extern "C" {

VARLO_API int getMaxAliasRunSteps2AllowDownload(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  return record->aliasCount > 0 ? static_cast<int>(record->aliasList.size()) : 0;
}

VARLO_API int getAliasRunStepsCntJustDownload(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  return record ? record->aliasCount : -21;
}

VARLO_API const char* get1stDownloadStepAliasName(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  return record ? aliasFrom(*record, 0) : nullptr;
}

VARLO_API const char* getNextDownloadStepAliasName(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  return record ? aliasFrom(*record, record->aliasCursor + 1) : nullptr;
}

VARLO_API int getRunStepIdFromDownloadAliasList(int boardIndex, const char* aliasName) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  int i = findAlias(*record, aliasName);
  if (i < 0) return -1;
  record->aliasCursor = i;
  return record->aliasList[size_t(i)].stepId;
}

VARLO_API int RunStepByAliasName(int boardIndex, const char* aliasName, int runOption) {
  int stepId = getRunStepIdFromDownloadAliasList(boardIndex, aliasName);
  if (stepId < 0) return stepId;
  return KickoffRunStep(boardIndex, stepId, 0, runOption);
}

VARLO_API int getAliasNamePicFrameSizInfo(int boardIndex, const char* aliasName, int32_t* sizeOut) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  int i = findAlias(*record, aliasName);
  if (i < 0) return -1;
  return writeFrameSize(*record, record->aliasList[size_t(i)].stepId, sizeOut);
}

VARLO_API int getRegisterStepsCntJustDownload(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  int count = 0;
  for (const StepEntry& entry : record->stepEntries) count += 1 + entry.extraFileCount;
  return count;
}

VARLO_API const char* get1stDownloadRegisterStepName(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return nullptr;
  record->registerStepCursor = 0;
  record->registerStepSubIndex = 0;
  const char* name = walkFrom(*record, 0);
  if (!name) record->registerStepCursor = record->registerStepSubIndex = 0;
  return name;
}

VARLO_API const char* getNextDownloadRegisterStepName(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record || record->registerStepCursor < 0) return nullptr;
  const int cursor = record->registerStepCursor, sub = record->registerStepSubIndex;
  const char* name = walkFrom(*record, static_cast<size_t>(cursor));
  if (!name) record->registerStepCursor = cursor, record->registerStepSubIndex = sub;
  return name;
}

VARLO_API int getRunStepIdFromDownloadRegisterStepList(int boardIndex, const char* stepName) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  return stepName ? findStepByFileName(*record, stepName) : -1;
}

VARLO_API int RunTestStepFile(int boardIndex, const char* stepName, int runOption) {
  int stepId = getRunStepIdFromDownloadRegisterStepList(boardIndex, stepName);
  if (stepId < 0) return stepId;
  return KickoffRunStep(boardIndex, stepId, 0, runOption);
}

VARLO_API void SetVarloSetting(int boardIndex, const char* settingName) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record || !settingName) return;
  // A setting name holds at most 255 bytes; a longer one is cut there.
  record->currentSettingName.assign(settingName, strnlen(settingName, kMaxNameBytes));
}

VARLO_API int RunRegisterFile(int boardIndex, const char* registerFileName, int runOption) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  int stepId = findStepByFileName(*record, registerStepName(*record, registerFileName));
  if (stepId < 0) return -1;
  return KickoffRunStep(boardIndex, stepId, 0, runOption);
}

VARLO_API int getTestStepPicFrameSizInfo(int boardIndex, const char* stepName, int32_t* sizeOut) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  int stepId = stepName ? findStepByFileName(*record, stepName) : -1;
  return stepId < 0 ? -1 : writeFrameSize(*record, stepId, sizeOut);
}

VARLO_API int getRunRegtrPicFrameSizInfo(int boardIndex, const char* registerFileName, int32_t* sizeOut) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  int stepId = findStepByFileName(*record, registerStepName(*record, registerFileName));
  return stepId < 0 ? -1 : writeFrameSize(*record, stepId, sizeOut);
}

VARLO_API int getStepIdPicFrameSizInfo(int boardIndex, int stepId, int32_t* sizeOut) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  return writeFrameSize(*record, stepId, sizeOut);
}

VARLO_API int SearchingRegisterFiles(int boardIndex, const char* runScriptPath, VarloLogCallback logCallback,
                                     int userValue) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  std::ifstream in(runScriptPath ? runScriptPath : "", std::ios::binary);
  if (!runScriptPath || !in || std::filesystem::is_directory(runScriptPath)) {
    logLine(logCallback, boardIndex, userValue, "%s - can't execute \"%s\" script\n", "SearchingRegisterFiles",
            runScriptPath ? runScriptPath : "");
    return -1;
  }
  record->scriptPath = runScriptPath;
  freeStepEntries(*record);
  CleanLineReader lines(in);
  while (auto clean = lines.next()) {
    const std::string_view text(clean->data(), clean->size());
    const std::string_view rest = text.size() >= 15 ? text.substr(15) : std::string_view{};
    if (text.starts_with("SetVarloSetting")) {
      if (auto arg = runScriptArgument(rest)) record->currentSettingName = *arg;
    } else if (text.starts_with("RunTestStepFile")) {
      auto arg = runScriptArgument(rest);
      if (!arg) continue;
      bool repeat = false;
      for (const auto& e : record->stepEntries) repeat = repeat || (!e.pair() && e.stepFileName->starts_with(*arg));
      if (repeat) continue;
      record->stepEntries.push_back({std::nullopt, *arg, 0});
      logLine(logCallback, boardIndex, userValue, "%s - found test step file \"%s\"\n", "SearchingRegisterFiles",
              arg->c_str());
    } else if (text.starts_with("RunRegisterFile")) {
      auto arg = runScriptArgument(rest);
      if (!arg) continue;
      bool repeat = false;
      for (const auto& e : record->stepEntries)
        repeat = repeat || (e.pair() && e.stepFileName->starts_with(*arg) &&
                            e.settingFileName->starts_with(record->currentSettingName));
      if (repeat) continue;
      record->stepEntries.push_back({record->currentSettingName, *arg, 0});
      logLine(logCallback, boardIndex, userValue, "%s - found register file \"%s\"; matching to setting file\"%s\"\n",
              "SearchingRegisterFiles", arg->c_str(), record->currentSettingName.c_str());
    }
  }
  return static_cast<int>(record->stepEntries.size());
}

}  // extern "C"
