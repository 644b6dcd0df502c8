// Exports of loading steps, the lists of what was loaded, and running steps
// by name.
#include <cstdint>
#include <optional>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "board/board_queries.h"
#include "exports/board_record.h"
#include "exports/result_codes.h"
#include "scripts/download_lists.h"
#include "scripts/step_loader.h"

using namespace varlo;

namespace {

// Starts a step found by name: the kickoff's result, or the lookup's VARLO_NOT_FOUND.
int kickoffFound(BoardRecord& record, int stepId, int runOption) {
  // A negative id is a lookup's failure code, such as VARLO_NOT_FOUND, and is passed back
  // unchanged without starting anything. The first option is always 0, and runOption goes in as
  // the second option.
  if (stepId < 0) return stepId;
  return kickoffStep(record.link, stepId, 0, runOption) ? 1 : 0;
}

}  // namespace

extern "C" {

// Maps the load outcome to 0 for loaded, -3 for not open, -4 for link failed and -5 for too many
// steps.
VARLO_API int LoadRegisterFiles(int boardIndex, const char* directoryPath, VarloLogCallback logCallback,
                                int userValue) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  switch (loadRegisterFiles(record->link, record->steps, boardIndex, directoryPath, logCallback, userValue)) {
    case LoadOutcome::loaded: return 0;
    case LoadOutcome::notOpen: return -3;
    case LoadOutcome::linkFailed: return -4;
    case LoadOutcome::tooManySteps: return -5;
  }
  // This is reached only by an outcome outside the listed ones, and it reports 0, the same as
  // loaded.
  return 0;
}

VARLO_API int getLoadReportItem(int boardIndex, int index, VarloLoadReportItem* item) {
  // The report has a lock of its own: it is read without waiting for a load under way.
  BoardAccess record = readBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  const LoadReport& report = record->steps.report;
  size_t count = 0;
  // A negative index is mapped to SIZE_MAX so that it matches no item. The item count is still
  // returned, so an index of -1 asks only for the count.
  const std::optional<ReportItemView> view = report.item(index >= 0 ? static_cast<size_t>(index) : SIZE_MAX, &count);
  // The host's item is left untouched when the index matches nothing or the pointer is null.
  if (view && item) {
    *item = {static_cast<int32_t>(view->kind), view->state, view->entry, view->stepId, view->line,
             view->stepCount, view->scripts, view->scriptTotal, view->path, view->name};
  }
  return static_cast<int>(count);
}

VARLO_API int getMaxAliasRunSteps2AllowDownload(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? aliasRoom(record->steps) : kBadBoardIndex;
}

VARLO_API int getAliasRunStepsCntJustDownload(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? record->steps.aliasCount : kBadBoardIndex;
}

// The first alias is read from position 0.
VARLO_API const char* get1stDownloadStepAliasName(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? aliasFrom(record->steps, 0) : nullptr;
}

// The next alias is read from one past aliasCursor.
VARLO_API const char* getNextDownloadStepAliasName(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? aliasFrom(record->steps, record->steps.aliasCursor + 1) : nullptr;
}

VARLO_API int getRunStepIdFromDownloadAliasList(int boardIndex, const char* aliasName) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? stepIdOfAlias(record->steps, aliasName) : kBadBoardIndex;
}

VARLO_API int RunStepByAliasName(int boardIndex, const char* aliasName, int runOption) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  return kickoffFound(*record, stepIdOfAlias(record->steps, aliasName), runOption);
}

// The frame-size query finds the step with findAliasStepId(), while RunStepByAliasName() uses
// stepIdOfAlias(). Any negative id here becomes VARLO_NOT_FOUND.
VARLO_API int getAliasNamePicFrameSizInfo(int boardIndex, const char* aliasName, int32_t* sizeOut) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  int stepId = findAliasStepId(record->steps, aliasName);
  return stepId < 0 ? VARLO_NOT_FOUND : frameSizeOf(record->steps, stepId, sizeOut);
}

VARLO_API int getRegisterStepsCntJustDownload(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? registerStepCount(record->steps) : kBadBoardIndex;
}

VARLO_API const char* get1stDownloadRegisterStepName(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? firstRegisterStepName(record->steps) : nullptr;
}

VARLO_API const char* getNextDownloadRegisterStepName(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? nextRegisterStepName(record->steps) : nullptr;
}

VARLO_API int getRunStepIdFromDownloadRegisterStepList(int boardIndex, const char* stepName) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  // A null name gives VARLO_NOT_FOUND without a search.
  return stepName ? findStepByFileName(record->steps, stepName) : VARLO_NOT_FOUND;
}

VARLO_API int RunTestStepFile(int boardIndex, const char* stepName, int runOption) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  return kickoffFound(*record, stepName ? findStepByFileName(record->steps, stepName) : VARLO_NOT_FOUND, runOption);
}

VARLO_API void SetVarloSetting(int boardIndex, const char* settingName) {
  // A bad board index is ignored without any result.
  if (BoardAccess record = checkBoardIndex(boardIndex)) setCurrentSetting(record->steps, settingName);
}

VARLO_API int RunRegisterFile(int boardIndex, const char* registerFileName, int runOption) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  // The register file name goes to findRegisterStep() as given; unlike the step-name exports,
  // there is no null test here.
  return kickoffFound(*record, findRegisterStep(record->steps, registerFileName), runOption);
}

VARLO_API int getTestStepPicFrameSizInfo(int boardIndex, const char* stepName, int32_t* sizeOut) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  int stepId = stepName ? findStepByFileName(record->steps, stepName) : VARLO_NOT_FOUND;
  return stepId < 0 ? VARLO_NOT_FOUND : frameSizeOf(record->steps, stepId, sizeOut);
}

VARLO_API int getRunRegtrPicFrameSizInfo(int boardIndex, const char* registerFileName, int32_t* sizeOut) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  int stepId = findRegisterStep(record->steps, registerFileName);
  return stepId < 0 ? VARLO_NOT_FOUND : frameSizeOf(record->steps, stepId, sizeOut);
}

// No name lookup is done here: stepId goes straight to frameSizeOf(), which gives the result.
VARLO_API int getStepIdPicFrameSizInfo(int boardIndex, int stepId, int32_t* sizeOut) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? frameSizeOf(record->steps, stepId, sizeOut) : kBadBoardIndex;
}

VARLO_API int getStepIdPicFormatInfo(int boardIndex, int stepId, int32_t* formatOut) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record ? frameFormatOf(record->steps, stepId, formatOut) : kBadBoardIndex;
}

VARLO_API int SearchingRegisterFiles(int boardIndex, const char* runScriptPath, VarloLogCallback logCallback,
                                     int userValue) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  // searchRunScript()'s result is returned unchanged. Note that boardIndex goes after logCallback
  // here, unlike the argument order of loadRegisterFiles().
  return searchRunScript(record->steps, runScriptPath, logCallback, boardIndex, userValue);
}

}  // extern "C"
