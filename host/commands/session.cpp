/*
 * Keeps one board per run: discover() looks boards up once, and open() opens the chosen board
 * once. The destructor closes the board only if it was opened and always discards the board table.
 */
#include "host/commands/session.h"

#include "platform/programs/terminal.h"

namespace varlo::host {

// opened_ is also true for a board that opened but is not ready.
Session::~Session() {
  if (opened_) CloseUsbDevice(board_);
  freeVarlosInfoListQueue();
}

bool Session::showsProgress() const {
  // Quiet never shows progress. Normal shows it only when standard error is a terminal, and
  // verbose always does.
  return verbosity_ == Verbosity::verbose ||
         (verbosity_ == Verbosity::normal && platform::isTerminal(stderr));
}

bool Session::discover() {
  // Later calls reuse the first lookup's count.
  if (discovered_) return count_ > 0;
  count_ = lookingViewableVarlos(), discovered_ = true;
  const client::ChosenBoard chosen = client::chooseBoard(choice_);
  board_ = chosen.index, choiceError_ = chosen.error;
  return count_ > 0;
}

bool Session::open(bool report) {
  if (opened_) return true;
  discover();
  // A negative index means the choice named no board, and choiceError_ says why.
  if (board_ < 0) {
    printError(choiceError_);
    return false;
  }
  const client::BoardOpening opening = client::openBoard(board_);
  const VarloBoardInfo* info = getVarloBoardInfo(board_, nullptr);
  if (report || !opening.ready())
    std::fprintf(text_, "open board %d of %d: result %d, state %s\n", board_, count_, opening.result,
                info ? linkStateName(info->linkState) : "-");
  // A board open but not ready is open all the same, and is closed at the end.
  opened_ = opening.open();
  if (!opening.ready()) printError(opening.message());
  return opening.ready();
}

void printError(const std::string& text) {
  // Flushing standard output first puts the error after any text already printed.
  std::fflush(stdout);
  std::fprintf(stderr, "varlo: %s\n", text.c_str());
}

}  // namespace varlo::host
