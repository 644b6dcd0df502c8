// Board queries and run control: status, application state, firmware
// version, reset, step start and step state, step count, hardware type and
// the library's own version.
#include <cstring>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "board/command_protocol.h"
#include "build_version.h"
#include "platform/module_path.h"
#include "platform/text.h"

namespace varlo {
namespace {

// One boardCommand exchange: 0 with the answer's payload, -1 when the request
// could not be sent, -2 when no valid answer came.
int exchange(BoardRecord& record, const uint8_t* request, int length, const uint8_t** payload, int* answerLength) {
  if (sendCommand(record, kBoardCommand, request, length) != 0) return -1;
  return readResponse(record, kBoardCommand, payload, answerLength) == 0 ? 0 : -2;
}

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace
}  // namespace varlo

using namespace varlo;

extern "C" {

VARLO_API int QueryVarloAppState(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -4;
  uint8_t ready = 0xFF;
  if (!queryBoardReady(*record, &ready) || ready != 0) return -3;
  const uint8_t request = kQueryAppState;
  const uint8_t* payload = nullptr;
  int length = 0;
  int r = exchange(*record, &request, 1, &payload, &length);
  return r == 0 ? 1 : r;
}

VARLO_API int getVarloStatus(int boardIndex, uint8_t* status) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  if (record->linkState != kLinkReady) {
    uint8_t ready = 0xFF;
    if (queryBoardReady(*record, &ready)) {
      if (ready != 0) return record->linkState;
      record->linkState = kLinkReady;
    }
  }
  const uint8_t request = kQueryAppState;
  const uint8_t* payload = nullptr;
  int length = 0;
  int r = exchange(*record, &request, 1, &payload, &length);
  if (r == -1) return -3;
  if (r != 0) return -4;
  // A payload of one byte has no status byte; the status is then 0.
  if (status) *status = length >= 2 ? payload[1] : 0;
  return 1;
}

VARLO_API int getVarloSWVersion(int boardIndex, uint16_t* version) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  const uint8_t request = kQuerySwVersion;
  const uint8_t* payload = nullptr;
  int length = 0;
  int r = exchange(*record, &request, 1, &payload, &length);
  if (r == -1) return -1;
  if (r != 0) return 0;
  // Only the words that lie wholly inside the payload are filled.
  if (version && length >= 9) {
    for (int k = 0; k < 8 && 2 + 2 * k < length; ++k)
      version[k] = static_cast<uint16_t>(payload[1 + 2 * k] << 8 | payload[2 + 2 * k]);
  }
  return 1;
}

VARLO_API int resetVarloFromApp(int boardIndex, int* answer) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  const uint8_t request = kResetBoard;
  const uint8_t* payload = nullptr;
  int length = 0;
  int r = exchange(*record, &request, 1, &payload, &length);
  if (r == -1) return -1;
  if (r != 0) return 0;
  if (answer) *answer = length >= 2 ? payload[1] : 0;
  return 1;
}

VARLO_API void resetVarloByUSBDev(int boardIndex) { checkBoardIndex(boardIndex); }

VARLO_API int KickoffRunStep(int boardIndex, int stepId, int option1, int option2) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  const uint8_t request[5] = {kKickoffStep, uint8_t(stepId >> 8), uint8_t(stepId), uint8_t(option1), uint8_t(option2)};
  if (sendCommand(*record, kBoardCommand, request, sizeof request) != 0) return 0;
  record->kickoffAnswerPending = 1;
  return 1;
}

VARLO_API int getRunStepstate(int boardIndex, VarloRunStepState* state) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -21;
  if (record->kickoffAnswerPending == 1) {
    // The kickoff's answer is still waiting on the board: read that one.
    record->kickoffAnswerPending = 0;
  } else {
    const uint8_t request = kQueryStepState;
    if (sendCommand(*record, kBoardCommand, &request, 1) != 0) return -1;
  }
  const uint8_t* payload = nullptr;
  int length = 0;
  if (readResponse(*record, kBoardCommand, &payload, &length) != 0) return 0;
  if (length < 1 || payload[0] != kQueryStepState || !state) return 1;
  auto* out = reinterpret_cast<uint8_t*>(state);
  // A payload too short for a field leaves that field as it was.
  if (length >= 2) out[0] = payload[1];
  if (length >= 3) out[1] = payload[2];
  const uint8_t kind = length >= 3 ? payload[2] : 0;
  if (kind == 1 && length >= 4) {
    const int count = payload[3];
    out[4] = static_cast<uint8_t>(count);
    for (int i = 0; i < count && 4 + 4 * i < length; ++i) {
      // A value cut short by the payload's end is not taken.
      if (8 + 4 * i > length) break;
      state->kind1.resultValues[i] = static_cast<int32_t>(bigEndian32(payload + 4 + 4 * i));
    }
  } else if (kind == 2 && length >= 3) {
    const int count = length > 3 ? payload[3] : 0;
    const int start = length > 3 ? 4 : 3;
    out[4] = static_cast<uint8_t>(count);
    for (int i = 0; i < count && start + i < length; ++i) out[5 + i] = payload[start + i];
  }
  return 1;
}

VARLO_API int qureyVarloTestStepCount(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return -1;
  const uint8_t request[2] = {kQueryProcedure, 0x01};
  const uint8_t* payload = nullptr;
  int length = 0;
  if (exchange(*record, request, 2, &payload, &length) != 0 || length < 10) return 0;
  return static_cast<int>(bigEndian32(payload + 2));
}

VARLO_API int getHardwareType(int boardIndex) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  return record ? record->hardwareType : -21;
}

VARLO_API void getDllVersion(char16_t* nameOut, int* versionMS, int* versionLS) {
  if (versionMS) *versionMS = -1;
  if (versionLS) *versionLS = -1;
  if (nameOut) nameOut[0] = u'\0';
  std::string path = platform::ownModulePath();
  if (path.empty()) return;
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::u16string wide = platform::toUtf16(name);
  // The host's buffer holds 512 characters.
  if (wide.size() > 511) wide.resize(511);
  if (nameOut) std::memcpy(nameOut, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  if (versionMS) *versionMS = VARLO_VERSION_MAJOR << 16 | VARLO_VERSION_MINOR;
  if (versionLS) *versionLS = VARLO_VERSION_PATCH << 16 | VARLO_VERSION_TWEAK;
}

}  // extern "C"
