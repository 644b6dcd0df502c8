/*
 * Client-side text around the board library's per-index queries. VarloCardNumber gives the count
 * of boards, and each index is then asked for its info, serial, location and open failure.
 * chooseBoard picks one index by number, or by serial and USB location, and explains a failed
 * choice by listing the boards. listBoard fills one listing entry, and openBoard opens an index
 * and records why the opening failed.
 */
#include "client/boards.h"

#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "client/texts.h"

namespace varlo::client {
namespace {

// Only ASCII A to Z change; other bytes, UTF-8 sequences among them, stay as they are.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// A null serial becomes empty, which describeBoard shows as "unknown" and which never equals a
// serial that was asked for.
std::string serialOf(int index) {
  const char* serial = getVarloBoardSerial(index);
  return serial ? serial : "";
}

std::string locationOf(int index) { return utf8(getActivePortNname(index, nullptr)); }

// Descriptions are joined with ", "; an empty list gives an empty string.
std::string listOf(const std::vector<int>& boards) {
  std::string text;
  for (int index : boards) text += (text.empty() ? "" : ", ") + describeBoard(index);
  return text;
}

std::string allBoards(int count) {
  std::vector<int> boards;
  for (int i = 0; i < count; ++i) boards.push_back(i);
  return listOf(boards);
}

// "serial ALPHA", "USB location X" or both, as the choice gives them.
std::string identity(const BoardChoice& choice) {
  std::string text;
  if (!choice.serial.empty()) text = "serial " + choice.serial;
  // Location alone gives "at USB location X"; chooseBoard trims the "at " where it needs the bare
  // form.
  if (!choice.location.empty()) text += (text.empty() ? "" : " ") + std::string("at USB location ") + choice.location;
  return text;
}

}  // namespace

std::string describeBoard(int index) {
  const std::string serial = serialOf(index);
  return "board " + std::to_string(index) + " (serial " + (serial.empty() ? "unknown" : serial) + ", location " +
         locationOf(index) + ")";
}

ChosenBoard chooseBoard(const BoardChoice& choice) {
  const int count = VarloCardNumber();
  if (count <= 0) return {-1, "no board found (is it plugged in, or a virtual board started with varlo-boardsim?)"};
  // A choice by number only checks the range; a number outside 0 to count-1 fails with every board
  // listed.
  if (!choice.byIdentity()) {
    if (choice.index >= 0 && choice.index < count) return {choice.index, {}};
    return {-1, "no board " + std::to_string(choice.index) + " among the " + std::to_string(count) +
                    " found: " + allBoards(count)};
  }
  // Locations are kept lower-case; one typed as a tool shows it matches too.
  const std::string location = lowerAscii(choice.location);
  std::vector<int> matches;
  for (int i = 0; i < count; ++i) {
    // An index with no board info is skipped before its serial or location is compared.
    if (!getVarloBoardInfo(i, nullptr)) continue;
    if (!choice.serial.empty() && serialOf(i) != choice.serial) continue;
    if (!choice.location.empty() && lowerAscii(locationOf(i)) != location) continue;
    matches.push_back(i);
  }
  // Exactly one match is chosen; none or several fail with a message.
  if (matches.size() == 1) return {matches.front(), {}};
  const std::string with = choice.serial.empty() ? "no board " : "no board with ";
  if (matches.empty())
    return {-1, with + identity(choice) + " among the " + std::to_string(count) + " found: " + allBoards(count)};
  std::string match = identity(choice);
  if (choice.serial.empty()) match.erase(0, 3);  // "USB location X", without "at "
  // The hint names a criterion not yet given; with both serial and location given and still
  // several matches, only the index is left.
  return {-1, std::to_string(matches.size()) + " boards match " + match + ": " + listOf(matches) +
                  (choice.serial.empty()      ? "; choose one by serial"
                   : choice.location.empty() ? "; choose one by location"
                                             : "; choose one by index")};
}

const char* openResultText(int result) {
  switch (result) {
    case VARLO_OPEN_FAILED: return "VARLO_OPEN_FAILED, the board cannot be opened";
    case VARLO_OPEN_BAD_PIPES: return "VARLO_OPEN_BAD_PIPES, its pipes are not those of a board";
    case VARLO_OPEN_BAD_BOARD_INDEX: return "VARLO_OPEN_BAD_BOARD_INDEX, no board at that index";
    case VARLO_OPEN_UNAVAILABLE: return "VARLO_OPEN_UNAVAILABLE, the board could not be opened when it was found";
    case VARLO_OPEN_NOT_READY: return "VARLO_OPEN_NOT_READY, open but the board is not ready";
    // Any other non-negative result means the board opened; other negative codes are unknown.
    default: return result >= 0 ? "open" : "unknown result";
  }
}

std::string openFailureText(int board) {
  // An unknown failure code gives an empty string, and openBoard then falls back to the result's
  // text.
  switch (getVarloBoardOpenFailure(board)) {
    case VARLO_OPEN_FAILURE_IN_USE: return "in use by another program";
    case VARLO_OPEN_FAILURE_NO_ACCESS: return "no access right to the device (see the udev rule in the package)";
    case VARLO_OPEN_FAILURE_GONE: return "the board is no longer there";
    case VARLO_OPEN_FAILURE_OTHER: return "the device cannot be opened";
    default: return {};
  }
}

BoardListing listBoard(int index) {
  BoardListing board;
  board.index = index;
  const VarloWideChar* location = nullptr;
  if (const VarloBoardInfo* info = getVarloBoardInfo(index, &location)) {
    const bool unavailable = info->linkState == VARLO_LINK_UNAVAILABLE;
    // Negated for a board not opened when found; -1 when no number was free.
    const int port = unavailable ? -info->portNumber : info->portNumber;
    // Anything outside 1 to 127, such as the -1 of an available board with no number, gives 0.
    board.port = port >= 1 && port <= 127 ? port : 0;
    board.state = linkStateName(info->linkState);
    if (unavailable) {
      board.why = openFailureText(index);
      // The in-use case replaces the link state name as well as giving the reason.
      if (getVarloBoardOpenFailure(index) == VARLO_OPEN_FAILURE_IN_USE) board.state = "in use";
    }
  }
  board.serial = serialOf(index);
  board.location = utf8(location);
  return board;
}

std::string BoardOpening::message() const {
  if (ready()) return {};
  return "cannot open board " + std::to_string(board) + ": " + reason + " (result " + std::to_string(result) + ")";
}

BoardOpening openBoard(int index) {
  BoardOpening opening;
  opening.board = index;
  opening.result = bInitUsbDevice(index, nullptr);
  if (!opening.ready()) {
    opening.reason = openFailureText(index);
    // A specific open failure is preferred; the result code's text stands in only when there is
    // none.
    if (opening.reason.empty()) opening.reason = openResultText(opening.result);
  }
  return opening;
}

}  // namespace varlo::client
