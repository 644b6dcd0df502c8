#pragma once
// Choosing a board of the library's table and opening it, with what went
// wrong in words.
#include <string>

#include "VarloH6W2DllWinXP.h"

namespace varlo::client {

// Which board: by serial and/or USB location when given (they stay with the
// board across sessions and re-plugs), else by index.
struct BoardChoice {
  int index = 0;
  std::string serial;
  std::string location;  // any case
  bool operator==(const BoardChoice&) const = default;
  bool byIdentity() const { return !serial.empty() || !location.empty(); }
};

// The board a choice names in the current table, or why there is none.
struct ChosenBoard {
  int index = -1;
  std::string error;  // empty when a board was chosen
  bool ok() const { return index >= 0; }
};

// Chooses among the boards of the table as it is (it does not search for
// boards). No board, a missing one (the error lists the boards there are)
// and a serial or location that names several boards (the error lists
// them) are errors.
ChosenBoard chooseBoard(const BoardChoice& choice);

// One board of the table for a person: "board 0 (serial ALPHA, location
// port_#0001.hub_#0001)".
std::string describeBoard(int index);

// A board of the table as hosts list it.
struct BoardListing {
  int index = -1;
  int port = 0;  // 1 to 127; 0 when it has none
  // The linkState's name; "in use" for a board another program holds.
  std::string state = "-";
  std::string serial, location;
  // Why a board that could not be opened when it was found could not
  // ("in use by another program"); empty otherwise.
  std::string why;
};

// Board `index` of the table. The library gives a board that could not be
// opened when it was found its port number negated: listed as the number.
BoardListing listBoard(int index);

// The outcome of bInitUsbDevice().
struct BoardOpening {
  int board = -1;
  int result = 0;
  // Whether the board is open and ready.
  bool ready() const { return result >= 0; }
  // Whether the board is open, ready or not: it must be closed.
  bool open() const { return result >= 0 || result == VARLO_OPEN_NOT_READY; }
  // Why it failed, in words (empty when ready).
  std::string reason;
  // "cannot open board 0: REASON (result -9)"; empty when ready.
  std::string message() const;
};

// Opens board `index` (bInitUsbDevice) and words a failure.
BoardOpening openBoard(int index);

// Why the last opening of a board failed (getVarloBoardOpenFailure), in
// words; empty when it did not fail or the reason is not known.
std::string openFailureText(int board);
// What a result of bInitUsbDevice() means, in words.
const char* openResultText(int result);

}  // namespace varlo::client
