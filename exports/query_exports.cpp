// Exports of the board queries and run control, and the library's version.
#include <cstring>
#include <filesystem>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "board/board_queries.h"
#include "board/command_protocol.h"
#include "build_version.h"
#include "exports/board_record.h"
#include "exports/result_codes.h"
#include "platform/module_path.h"
#include "platform/text.h"

using namespace varlo;

namespace {

// The usual mapping of an exchange: not sent, or 0 no valid answer.
int notSentOrInvalid(const Answer& answer) { return answer.outcome == Exchange::notSent ? VARLO_REQUEST_NOT_SENT : 0; }

// Fills a step-state answer into the host's structure. A payload too short
// for a field leaves that field as it was.
void decodeStepState(const uint8_t* payload, int length, VarloRunStepState* state) {
  // The structure is filled by byte offset: offset 0 takes payload[1], offset 1 takes the kind
  // byte payload[2], and offset 4 takes the value count.
  auto* out = reinterpret_cast<uint8_t*>(state);
  if (length >= 2) out[0] = payload[1];
  if (length >= 3) out[1] = payload[2];
  // When the payload has no kind byte, the kind is 0, and nothing past offset 1 is decoded.
  const uint8_t kind = length >= 3 ? payload[2] : 0;
  if (kind == 1 && length >= 4) {
    const int count = payload[3];
    out[4] = static_cast<uint8_t>(count);
    // Kind 1 holds count signed 32-bit big-endian values starting at payload[4]. For example, with
    // length 12 and count 3, values 0 and 1 are read (8 <= 12 and 12 <= 12), and the loop stops at
    // i=2 because 4+8 < 12 is false.
    for (int i = 0; i < count && 4 + 4 * i < length; ++i) {
      // A value cut short by the payload's end is not taken.
      if (8 + 4 * i > length) break;
      state->kind1.resultValues[i] = static_cast<int32_t>(bigEndian32(payload + 4 + 4 * i));
    }
  } else if (kind == 2 && length >= 3) {
    // Kind 2 copies count bytes from payload[4] onward to offset 5. A payload of exactly three
    // bytes gives a count of 0 and copies nothing.
    const int count = length > 3 ? payload[3] : 0;
    const int start = length > 3 ? 4 : 3;
    out[4] = static_cast<uint8_t>(count);
    for (int i = 0; i < count && start + i < length; ++i) out[5 + i] = payload[start + i];
  }
}

}  // namespace

extern "C" {

// Returns -4 for a bad index, -3 when the board does not report ready (or the ready query fails),
// -2 for an invalid answer, and 1 on success. ready starts at 0xFF, so a value that is never
// filled in counts as not ready.
VARLO_API int QueryVarloAppState(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return -4;
  uint8_t ready = 0xFF;
  if (!queryBoardReady(record->link, &ready) || ready != 0) return -3;
  Answer answer = queryAppState(record->link);
  if (answer.ok()) return 1;
  return answer.outcome == Exchange::notSent ? VARLO_REQUEST_NOT_SENT : -2;
}

VARLO_API int getVarloStatus(int boardIndex, uint8_t* status) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  // linkState refers into the record, so once it is marked ready it is kept, and later calls skip
  // the ready query. If the ready query fails, the app-state query is still tried.
  int32_t& linkState = record->info.linkState;
  if (linkState != kLinkReady) {
    uint8_t ready = 0xFF;
    if (queryBoardReady(record->link, &ready)) {
      // While the board says it is not ready, the stored link state itself is the result.
      if (ready != 0) return linkState;
      linkState = kLinkReady;
    }
  }
  Answer answer = queryAppState(record->link);
  // These codes differ from QueryVarloAppState(): here -3 means the request was not sent, and -4
  // means the answer was invalid.
  if (answer.outcome == Exchange::notSent) return -3;
  if (!answer.ok()) return -4;
  // A payload of one byte has no status byte; the status is then 0.
  if (status) *status = answer.length >= 2 ? answer.payload[1] : 0;
  return 1;
}

VARLO_API int getVarloSWVersion(int boardIndex, uint16_t* version) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  Answer answer = querySwVersion(record->link);
  if (!answer.ok()) return notSentOrInvalid(answer);
  // Only the words that lie wholly inside the payload are filled.
  if (version && answer.length >= 9) {
    // Word k is built from payload bytes 1+2k (high) and 2+2k (low). With length 9, words 0 to 3
    // are filled; word 4 would need 2+8 < 9, so it is skipped.
    for (int k = 0; k < 8 && 2 + 2 * k < answer.length; ++k)
      version[k] = static_cast<uint16_t>(answer.payload[1 + 2 * k] << 8 | answer.payload[2 + 2 * k]);
  }
  return 1;
}

VARLO_API int resetVarloFromApp(int boardIndex, int* answerOut) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  Answer answer = resetBoard(record->link);
  if (!answer.ok()) return notSentOrInvalid(answer);
  if (answerOut) *answerOut = answer.length >= 2 ? answer.payload[1] : 0;
  return 1;
}

VARLO_API void resetVarloByUSBDev(int boardIndex) { readBoardIndex(boardIndex); }

VARLO_API int KickoffRunStep(int boardIndex, int stepId, int option1, int option2) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  return kickoffStep(record->link, stepId, option1, option2) ? 1 : 0;
}

VARLO_API int getRunStepstate(int boardIndex, VarloRunStepState* state) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return kBadBoardIndex;
  Answer answer = readStepState(record->link);
  if (answer.outcome == Exchange::notSent) return VARLO_REQUEST_NOT_SENT;
  if (!answer.ok()) return 0;
  // An answer of another kind, or a null state, still reports 1 and leaves the state as it was.
  if (answer.length < 1 || answer.payload[0] != kQueryStepState || !state) return 1;
  decodeStepState(answer.payload, answer.length, state);
  return 1;
}

VARLO_API int qureyVarloTestStepCount(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  if (!record) return -1;
  Answer answer = queryStepCountRecord(record->link);
  // The count is the big-endian word in payload bytes 2 to 5. An invalid answer gives 0, and a bad
  // board index gives -1.
  return answer.ok() ? static_cast<int>(bigEndian32(answer.payload + 2)) : 0;
}

VARLO_API int getHardwareType(int boardIndex) {
  BoardAccess record = readBoardIndex(boardIndex);
  return record ? record->info.hardwareType : kBadBoardIndex;
}

VARLO_API void getDllVersion(VarloWideChar* nameOut, int* versionMS, int* versionLS) {
  // The outputs are preset first, so every early return leaves them defined: -1 for the versions
  // and an empty name.
  if (versionMS) *versionMS = -1;
  if (versionLS) *versionLS = -1;
  if (nameOut) nameOut[0] = u'\0';
  std::string path = platform::ownModulePath();
  if (path.empty()) return;
  // The build's version numbers are packed two to a word, for example major 1 and minor 2 as
  // 0x00010002. readFileVersion() may replace them with the file's own.
  platform::FileVersion version{VARLO_VERSION_MAJOR << 16 | VARLO_VERSION_MINOR,
                                VARLO_VERSION_PATCH << 16 | VARLO_VERSION_TWEAK};
  // The host's buffer holds 512 characters.
  auto writeName = [nameOut](const std::string& name) {
    std::u16string wide = platform::toUtf16(name);
    // The name is cut to 511 units so that it fits, with its terminator, in the 512-character
    // buffer.
    if (wide.size() > 511) wide.resize(511);
    if (nameOut) std::memcpy(nameOut, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  };
  std::string name;
  // Found and NotKept write both the name and the versions. NoResource writes only the name,
  // leaving the versions at -1. Unreadable writes nothing.
  switch (platform::readFileVersion(path, version)) {
    case platform::VersionLookup::NotKept: {
      // The file itself, not the loader's link to it (libX.so.1 -> libX.so.1.0.0.3).
      std::error_code ec;
      std::filesystem::path file = std::filesystem::canonical(path, ec);
      // When canonical() fails, the name is taken from the path as given.
      name = ec ? platform::fileNameOf(path) : file.filename().string();
      break;
    }
    case platform::VersionLookup::NoResource:
      // A file without version information still gets its name.
      writeName(platform::fileNameOf(path));
      return;
    case platform::VersionLookup::Unreadable: return;
    case platform::VersionLookup::Found: name = platform::fileNameOf(path); break;
  }
  writeName(name);
  if (versionMS) *versionMS = static_cast<int>(version.mostSignificant);
  if (versionLS) *versionLS = static_cast<int>(version.leastSignificant);
}

}  // extern "C"
