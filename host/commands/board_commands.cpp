#include "host/commands/board_commands.h"

#include <cstdint>
#include <cstdio>

#include "host/interrupt.h"

namespace varlo::host {

int runBoards(Session& session, const BoardsCommand&) {
  session.discover();
  const int count = session.boardCount();
  std::printf("%d board%s\n", count, count == 1 ? "" : "s");
  if (count > 0) std::printf("%-6s %-5s %-12s %s\n", "index", "port", "state", "location");
  for (int i = 0; i < count; ++i) {
    const VarloWideChar* location = nullptr;
    const VarloBoardInfo* info = getVarloBoardInfo(i, &location);
    if (info)
      std::printf("%-6d %-5d %-12s %s\n", i, info->portNumber, linkStateName(info->linkState), utf8(location).c_str());
  }
  return 0;
}

// Prints arrivals and removals until Ctrl-C or a termination request. The
// program holds the interrupts before the library starts any thread.
int runWatch(Session& session, const WatchCommand&) {
  holdInterrupts();
  runBoards(session, {});
  HotplugMessages messages;
  if (!messages.ready()) return 1;
  if (!messages.start()) {
    std::fprintf(stderr, "varlo: hot-plug notification cannot start\n");
    return 1;
  }
  std::printf("watching for boards (Ctrl-C ends)\n");
  std::fflush(stdout);
  while (const auto m = messages.next()) {
    const bool arrived = m->message == VARLO_MSG_BOARD_ARRIVED;
    const VarloWideChar* location = nullptr;
    const VarloBoardInfo* info = getVarloBoardInfo(m->wParam, &location);
    std::printf("%s board %d port %d %s\n", arrived ? "arrived" : "removed", m->wParam,
                arrived ? m->lParam : (info ? info->portNumber : 0), utf8(location).c_str());
    std::fflush(stdout);
  }
  messages.stop();
  std::printf("stopped watching\n");
  return 0;
}

int runOpen(Session& session, const OpenCommand&) { return session.open(true) ? 0 : 1; }

int runInfo(Session& session, const InfoCommand&) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  uint8_t status = 0;
  const int statusResult = getVarloStatus(board, &status);
  std::printf("status: result %d, status byte %d\n", statusResult, status);
  std::printf("application state: %d\n", QueryVarloAppState(board));
  uint16_t version[8] = {};
  if (getVarloSWVersion(board, version) == 1) {
    std::printf("firmware version words:");
    for (uint16_t w : version) std::printf(" %04x", w);
    std::printf("\n");
  }
  std::printf("steps stored in the board: %d\n", qureyVarloTestStepCount(board));
  std::printf("hardware type: %d\n", getHardwareType(board));
  VarloWideChar name[512];
  int ms = 0, ls = 0;
  getDllVersion(name, &ms, &ls);
  std::printf("library: %s %d.%d.%d.%d\n", utf8(name).c_str(), ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  return 0;
}

}  // namespace varlo::host
