// Exports of step templates and of reading a board's steps back.
#include <cstdarg>
#include <cstdio>

#include "VarloH6W2DllWinXP.h"
#include "exports/board_record.h"
#include "exports/result_codes.h"
#include "scripts/step_loader.h"
#include "templates/procedure_readback.h"
#include "templates/template_writer.h"
#include "platform/console_messages.h"

using namespace varlo;

namespace {

std::string textOrEmpty(const char* text) { return text ? text : ""; }

StepSetNames namesOf(const char* cardName, const char* sensorName, const char* creatorName) {
  return {textOrEmpty(cardName), textOrEmpty(sensorName), textOrEmpty(creatorName)};
}

}  // namespace

extern "C" {

VARLO_API void createCaptureTestingTemplate(const char* cardName, const char* sensorName, const char* creatorName,
                                            const char* prefix, ...) {
  // Only the first value of the list is used: the step count. The values
  // after it are never read, so a list of just -1 reads nothing more.
  va_list list;
  va_start(list, prefix);
  const int stepCount = va_arg(list, int);
  va_end(list);
  if (stepCount == -1) return;
  if (stepCount > kMaxStepCount) {
    // A board holds no more steps; a set this large would only fill the disk.
    std::fprintf(platform::consoleMessages(), "createCaptureTestingTemplate - %d steps, more than %d; nothing written\n", stepCount,
                kMaxStepCount);
    std::fflush(platform::consoleMessages());
    return;
  }
  createTemplateSet(namesOf(cardName, sensorName, creatorName), textOrEmpty(prefix), stepCount);
}

VARLO_API int getCaptureCardTestProcedures(int boardIndex, const char* prefix, const char* cardName,
                                           const char* sensorName, const char* creatorName) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  writeBoardProcedures(record->link, textOrEmpty(prefix), namesOf(cardName, sensorName, creatorName));
  return 0;
}

VARLO_API int getStoredStepInfo(int boardIndex, int stepId, int32_t* infoOut) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  if (!record->link.isOpen()) return -3;
  StoredStep step;
  const int result = readStoredStep(record->link, stepId, step);
  if (result == 0 && infoOut) infoOut[0] = step.kind, infoOut[1] = step.width, infoOut[2] = step.height,
                              infoOut[3] = step.format;
  return result;
}

}  // extern "C"
