/*
 * Implements the boards, watch, open and info commands, each run against a Session and printing
 * either aligned text on the session's text stream or JSON through printJson. The boards, watch
 * and info parsers share one reader for an optional --json, which also defers any global options
 * mixed in. watch first lists the boards present, by reusing the boards command or as "present"
 * events, then turns each hot-plug message into an "arrived" or "removed" line until the messages
 * end. info opens the board and reports the library's raw answers for status, state, firmware,
 * steps and hardware, plus the library's own name and version.
 */
#include "host/commands/board_commands.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands/json_output.h"
#include "host/interrupt.h"

namespace varlo::host {
namespace {

// Reads an optional --json after a command's name, also among global options.
template <class C>
Parsed<C> parseJsonOption(Arguments& args) {
  C command;
  // Stops at the first argument that is neither --json nor a global option; the global options are
  // deferred to be read after the command.
  while (!args.empty() && (args.peek() == "--json" || isGlobalOption(args.peek()))) {
    if (args.peek() == "--json") command.json = true, args.take();
    else args.deferGlobalOption();
  }
  return command;
}

using client::BoardListing;
using client::listBoard;

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

Parsed<BoardsCommand> parseBoards(Arguments& args) { return parseJsonOption<BoardsCommand>(args); }
Parsed<WatchCommand> parseWatch(Arguments& args) { return parseJsonOption<WatchCommand>(args); }
Parsed<InfoCommand> parseInfo(Arguments& args) { return parseJsonOption<InfoCommand>(args); }

namespace {

Json jsonBoard(const BoardListing& b) {
  // A port of 0 or less becomes JSON null, and "why" appears only when there is a reason.
  Json board = {{"index", b.index}, {"port", b.port > 0 ? Json(b.port) : Json(nullptr)}, {"state", b.state},
                {"serial", b.serial}, {"location", b.location}};
  if (!b.why.empty()) board["why"] = b.why;
  return board;
}

std::string portText(const BoardListing& b) { return b.port > 0 ? std::to_string(b.port) : "-"; }

// The boards as a table whose columns are as wide as their widest text.
void printBoardTable(std::FILE* out, const std::vector<BoardListing>& boards) {
  const std::vector<std::string> heads{"index", "port", "state", "serial", "location"};
  std::vector<std::vector<std::string>> rows;
  for (const BoardListing& b : boards)
    rows.push_back({std::to_string(b.index), portText(b), b.state, orDash(b.serial), b.location});
  std::vector<size_t> widths;
  for (const std::string& head : heads) widths.push_back(head.size());
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  const auto line = [&](const std::vector<std::string>& cells, const std::string& why) {
    std::string text;
    // Every cell but the last is padded to its column width plus two spaces (a "0" in a 5-wide
    // column gets 6), and the last is not padded, so lines carry no trailing blanks.
    for (size_t i = 0; i + 1 < cells.size(); ++i) text += cells[i] + std::string(widths[i] - cells[i].size() + 2, ' ');
    text += cells.back();
    if (!why.empty()) text += "  (" + why + ")";
    std::fprintf(out, "%s\n", text.c_str());
  };
  line(heads, {});
  // A row's reason follows its last cell in parentheses; the header line has none.
  for (size_t i = 0; i < rows.size(); ++i) line(rows[i], boards[i].why);
}

}  // namespace

int runBoards(Session& session, const BoardsCommand& command) {
  // Discovery must run before boardCount, which then covers every board found.
  session.discover();
  const int count = session.boardCount();
  std::vector<BoardListing> boards;
  for (int i = 0; i < count; ++i) boards.push_back(listBoard(i));
  if (command.json) {
    Json list = Json::array();
    for (const BoardListing& b : boards) list.push_back(jsonBoard(b));
    printJson(list);
    return 0;
  }
  std::FILE* out = session.text();
  std::fprintf(out, "%s\n", client::counted(count, "board").c_str());
  if (count > 0) printBoardTable(out, boards);
  return 0;
}

// Prints arrivals and removals until Ctrl-C or a termination request. The
// program holds the interrupts before the library starts any thread.
int runWatch(Session& session, const WatchCommand& command) {
  holdInterrupts();
  std::FILE* out = session.text();
  if (command.json) {
    // One JSON object a line: the boards there are, then one an event.
    session.discover();
    for (int i = 0; i < session.boardCount(); ++i) {
      Json event = {{"event", "present"}};
      event.update(jsonBoard(listBoard(i)));
      printJson(event);
    }
    std::fflush(stdout);
  } else {
    // A default command has json false, so this prints the text count and table.
    runBoards(session, {});
  }
  HotplugMessages messages;
  // A HotplugMessages that is not ready ends the command with 1 and no message of its own.
  if (!messages.ready()) return 1;
  if (!messages.start()) {
    printError("hot-plug notification cannot start");
    return 1;
  }
  std::fprintf(out, "watching for boards (Ctrl-C ends)\n");
  std::fflush(out);
  // next() gives an empty value to end the loop, after which the listener is stopped.
  while (const auto m = messages.next()) {
    const bool arrived = m->message == VARLO_MSG_BOARD_ARRIVED;
    BoardListing b = listBoard(m->wParam);
    // On arrival, a positive lParam gives the port, replacing the listed one.
    if (arrived && m->lParam > 0) b.port = m->lParam;
    if (command.json) {
      Json event = {{"event", arrived ? "arrived" : "removed"}};
      event.update(jsonBoard(b));
      printJson(event);
      std::fflush(stdout);
      continue;
    }
    std::fprintf(out, "%s board %d port %s serial %s %s\n", arrived ? "arrived" : "removed", m->wParam,
                 portText(b).c_str(), orDash(b.serial).c_str(), b.location.c_str());
    std::fflush(out);
  }
  messages.stop();
  std::fprintf(out, "stopped watching\n");
  return 0;
}

// open(true) and open(false) differ only in the flag passed to Session; either failure gives exit
// code 1.
int runOpen(Session& session, const OpenCommand&) { return session.open(true) ? 0 : 1; }

int runInfo(Session& session, const InfoCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  uint8_t status = 0;
  const int statusResult = getVarloStatus(board, &status);
  const int appState = QueryVarloAppState(board);
  uint16_t version[8] = {};
  // Only a return of 1 counts as read; otherwise the words are left out of the text and reported
  // as null in JSON.
  const bool versionRead = getVarloSWVersion(board, version) == 1;
  const int steps = qureyVarloTestStepCount(board);
  const int hardware = getHardwareType(board);
  VarloWideChar name[512] = {};
  int ms = 0, ls = 0;
  getDllVersion(name, &ms, &ls);
  char library[64];
  std::snprintf(library, sizeof library, "%d.%d.%d.%d", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  const BoardListing b = listBoard(board);
  if (command.json) {
    printJson({{"index", board},
               {"serial", b.serial},
               {"location", b.location},
               {"port", b.port > 0 ? Json(b.port) : Json(nullptr)},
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
  std::FILE* out = session.text();
  std::fprintf(out, "board %d: serial %s, location %s, port %s\n", board, orDash(b.serial).c_str(), b.location.c_str(),
               portText(b).c_str());
  // The status call's return and the status byte are both printed as the library gave them, so a
  // failed read is still shown.
  std::fprintf(out, "status: result %d, status byte %d\n", statusResult, status);
  std::fprintf(out, "application state: %d\n", appState);
  if (versionRead) {
    std::fprintf(out, "firmware version words:");
    for (uint16_t w : version) std::fprintf(out, " %04x", w);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "steps stored in the board: %d\n", steps);
  std::fprintf(out, "hardware type: %d\n", hardware);
  std::fprintf(out, "library: %s %s\n", utf8(name).c_str(), library);
  return 0;
}

}  // namespace varlo::host
