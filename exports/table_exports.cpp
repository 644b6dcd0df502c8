// Exports of the board table and connection: discovery, the table readers,
// opening and closing.
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "VarloH6W2DllWinXP.h"
#include "exports/board_session.h"
#include "platform/console_messages.h"

using namespace varlo;

namespace {

// The library keeps its UTF-16 texts as char16_t; on Windows the header's
// VarloWideChar is wchar_t, the same 16-bit units.
static_assert(sizeof(VarloWideChar) == sizeof(char16_t));

// Returns the device entry's location, or an empty literal when the record has no entry. The cast
// relies on the size check above, so that char16_t and VarloWideChar units match.
const VarloWideChar* locationOf(const BoardRecord& record) {
  const char16_t* text = record.deviceEntry() ? record.deviceEntry()->location.c_str() : u"";
  return reinterpret_cast<const VarloWideChar*>(text);
}

}  // namespace

extern "C" {

VARLO_API int lookingViewableVarlos(void) { return discoverBoards(); }

VARLO_API void freeVarlosInfoListQueue(void) { discardBoards(); }

VARLO_API int VarloCardNumber(void) {
  // The count is read only after waitTableGate() returns, and then under the shared table lock.
  waitTableGate();
  std::shared_lock lock(tableLock());
  return static_cast<int>(boardTable().count());
}

VARLO_API const VarloBoardInfo* getVarloBoardInfo(int boardIndex, const VarloWideChar** locationOut) {
  BoardAccess record = readBoardIndex(boardIndex);
  if (!record) return nullptr;
  if (locationOut) *locationOut = locationOf(*record);
  return &record->info;
}

VARLO_API const VarloWideChar* getActivePortNname(int boardIndex, int* portNumberOut) {
  BoardAccess record = readBoardIndex(boardIndex);
  if (!record) return nullptr;
  if (portNumberOut) *portNumberOut = record->info.portNumber;
  return locationOf(*record);
}

VARLO_API const char* getVarloBoardSerial(int boardIndex) {
  BoardAccess record = readBoardIndex(boardIndex);
  if (!record) return nullptr;
  return record->deviceEntry() ? record->deviceEntry()->serial.c_str() : "";
}

VARLO_API int getVarloBoardOpenFailure(int boardIndex) {
  BoardAccess record = readBoardIndex(boardIndex);
  if (!record) return VARLO_BAD_BOARD_INDEX;
  // EACCES and EPERM both mean no access, ENOENT and ENODEV both mean the board is gone, and any
  // other nonzero error is reported as other.
  switch (record->openError) {
    case 0: return VARLO_OPEN_FAILURE_NONE;
    case EBUSY: return VARLO_OPEN_FAILURE_IN_USE;
    case EACCES:
    case EPERM: return VARLO_OPEN_FAILURE_NO_ACCESS;
    case ENOENT:
    case ENODEV: return VARLO_OPEN_FAILURE_GONE;
    default: return VARLO_OPEN_FAILURE_OTHER;
  }
}

VARLO_API int bInitUsbDevice(int boardIndex, int* indexOut) {
  // A negative index is looked up as 0, so checkBoardIndex() never sees it, but it is still
  // rejected below. The same message covers both a negative index and an index with no record.
  BoardAccess record = checkBoardIndex(boardIndex < 0 ? 0 : boardIndex);
  if (boardIndex < 0 || !record) {
    std::fprintf(platform::consoleMessages(), "Device not connected or driver not installed\n");
    std::fflush(platform::consoleMessages());
    return VARLO_OPEN_BAD_BOARD_INDEX;
  }
  return openBoard(*record, boardIndex, indexOut);
}

VARLO_API void CloseUsbDevice(int boardIndex) {
  BoardAccess record = readBoardIndex(boardIndex);
  if (!record) return;
  // A call blocked on this board (another thread's) is ended, then waited for.
  interruptCalls(*record);
  std::lock_guard exchanges(record->exchangeLock);
  closeBoard(*record);
}

}  // extern "C"
