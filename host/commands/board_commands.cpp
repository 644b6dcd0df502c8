#include "host/commands/board_commands.h"

#include <cstdint>
#include <cstdio>

#include "host/commands/json_output.h"
#include "host/interrupt.h"

namespace varlo::host {
namespace {

// Reads an optional --json after a command's name.
template <class C>
Parsed<C> parseJsonOption(Arguments& args) {
  C command;
  if (!args.empty() && args.peek() == "--json") command.json = true, args.take();
  return command;
}

struct BoardLine {
  int index = 0;
  int port = 0;
  const char* state = "-";
  std::string serial, location, openFailure;
};

BoardLine boardLine(int index) {
  BoardLine line;
  line.index = index;
  const VarloWideChar* location = nullptr;
  if (const VarloBoardInfo* info = getVarloBoardInfo(index, &location)) {
    line.port = info->portNumber;
    line.state = client::linkStateName(info->linkState);
    if (info->linkState == VARLO_LINK_UNAVAILABLE) line.openFailure = client::openFailureText(index);
  }
  const char* serial = getVarloBoardSerial(index);
  line.serial = serial ? serial : "";
  line.location = client::utf8(location);
  return line;
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

Parsed<BoardsCommand> parseBoards(Arguments& args) { return parseJsonOption<BoardsCommand>(args); }
Parsed<InfoCommand> parseInfo(Arguments& args) { return parseJsonOption<InfoCommand>(args); }

int runBoards(Session& session, const BoardsCommand& command) {
  session.discover();
  const int count = session.boardCount();
  if (command.json) {
    Json boards = Json::array();
    for (int i = 0; i < count; ++i) {
      const BoardLine b = boardLine(i);
      Json board = {{"index", b.index}, {"port", b.port}, {"state", b.state}, {"serial", b.serial},
                    {"location", b.location}};
      if (!b.openFailure.empty()) board["why"] = b.openFailure;
      boards.push_back(std::move(board));
    }
    printJson(boards);
    return 0;
  }
  std::printf("%d board%s\n", count, count == 1 ? "" : "s");
  if (count > 0) std::printf("%-6s %-5s %-12s %-16s %s\n", "index", "port", "state", "serial", "location");
  for (int i = 0; i < count; ++i) {
    const BoardLine b = boardLine(i);
    std::printf("%-6d %-5d %-12s %-16s %s", i, b.port, b.state, orDash(b.serial).c_str(), b.location.c_str());
    if (!b.openFailure.empty()) std::printf("  (%s)", b.openFailure.c_str());
    std::printf("\n");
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
    printError("hot-plug notification cannot start");
    return 1;
  }
  std::printf("watching for boards (Ctrl-C ends)\n");
  std::fflush(stdout);
  while (const auto m = messages.next()) {
    const bool arrived = m->message == VARLO_MSG_BOARD_ARRIVED;
    const BoardLine b = boardLine(m->wParam);
    std::printf("%s board %d port %d serial %s %s\n", arrived ? "arrived" : "removed", m->wParam,
                arrived ? m->lParam : b.port, orDash(b.serial).c_str(), b.location.c_str());
    std::fflush(stdout);
  }
  messages.stop();
  std::printf("stopped watching\n");
  return 0;
}

int runOpen(Session& session, const OpenCommand&) { return session.open(true) ? 0 : 1; }

int runInfo(Session& session, const InfoCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  uint8_t status = 0;
  const int statusResult = getVarloStatus(board, &status);
  const int appState = QueryVarloAppState(board);
  uint16_t version[8] = {};
  const bool versionRead = getVarloSWVersion(board, version) == 1;
  const int steps = qureyVarloTestStepCount(board);
  const int hardware = getHardwareType(board);
  VarloWideChar name[512] = {};
  int ms = 0, ls = 0;
  getDllVersion(name, &ms, &ls);
  char library[64];
  std::snprintf(library, sizeof library, "%d.%d.%d.%d", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  const BoardLine b = boardLine(board);
  if (command.json) {
    printJson({{"index", board},
               {"serial", b.serial},
               {"location", b.location},
               {"port", b.port},
               {"status_result", statusResult},
               {"status", int(status)},
               {"application_state", appState},
               {"firmware_version", versionRead ? Json(version) : Json(nullptr)},
               {"steps", steps},
               {"hardware_type", hardware},
               {"library", utf8(name)},
               {"library_version", library}});
    return 0;
  }
  std::printf("board %d: serial %s, location %s, port %d\n", board, orDash(b.serial).c_str(), b.location.c_str(),
              b.port);
  std::printf("status: result %d, status byte %d\n", statusResult, status);
  std::printf("application state: %d\n", appState);
  if (versionRead) {
    std::printf("firmware version words:");
    for (uint16_t w : version) std::printf(" %04x", w);
    std::printf("\n");
  }
  std::printf("steps stored in the board: %d\n", steps);
  std::printf("hardware type: %d\n", hardware);
  std::printf("library: %s %s\n", utf8(name).c_str(), library);
  return 0;
}

}  // namespace varlo::host
