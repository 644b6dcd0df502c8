#pragma once
// One run of varlo: a session with one board of the library. The board is
// found and opened on the first command that needs it, and closed, with the
// board table discarded, when the session ends.
#include <string>
#include <utility>

#include "VarloH6W2DllWinXP.h"

namespace varlo::host {

class Session {
 public:
  explicit Session(int board) : board_(board) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int board() const { return board_; }
  // Finds the boards once for the session; whether there is any.
  bool discover();
  // The number of boards found.
  int boardCount() const { return count_; }
  // Opens the board once for the session; `report` shows the result also
  // when it opened.
  bool open(bool report);

  // The step started last, whose picture grab takes.
  const std::string& lastStep() const { return lastStep_; }
  void setLastStep(std::string name) { lastStep_ = std::move(name); }

 private:
  std::string lastStep_;
  int board_;
  int count_ = 0;
  bool discovered_ = false;
  bool opened_ = false;
};

// A UTF-16 text of the library in UTF-8; empty for NULL.
std::string utf8(const VarloWideChar* text);
// The name of a VARLO_LINK_* state.
const char* linkStateName(int state);

}  // namespace varlo::host
