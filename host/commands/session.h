#pragma once
// One run of varlo: a session with one board of the library. The board is
// chosen by index, serial or USB location, found and opened on the first
// command that needs it, and closed, with the board table discarded, when
// the session ends.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "VarloH6W2DllWinXP.h"
#include "client/boards.h"
#include "client/texts.h"

namespace varlo::host {

// Which board the session works with: by serial or location when given
// (stable across sessions and re-plugs), else by index.
using client::BoardChoice;
using client::linkStateName;
using client::openFailureText;
using client::utf8;

// How much a run prints: quiet keeps results and errors, verbose adds the
// library's log lines and progress also when no terminal watches.
enum class Verbosity { quiet, normal, verbose };

// The step started last, whose picture grab takes.
struct StartedStep {
  std::string name;  // as given to run
  int id = -1;       // its step id
  bool loaded = false;  // whether this session's load knows it (its sizes and FORMAT)
};

class Session {
 public:
  // `dataOnStandardOutput`: standard output carries JSON or pictures only,
  // and every text goes to standard error.
  explicit Session(BoardChoice choice, Verbosity verbosity = Verbosity::normal, bool dataOnStandardOutput = false)
      : choice_(std::move(choice)), verbosity_(verbosity), board_(choice_.index),
        text_(dataOnStandardOutput ? stderr : stdout) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The board's index in the table; for a choice by serial or location, the
  // index found by discover().
  int board() const { return board_; }
  Verbosity verbosity() const { return verbosity_; }
  // Where results in words go: standard output, or standard error when
  // standard output carries data.
  std::FILE* text() const { return text_; }
  // Progress for a person: on a terminal unless quiet, or when verbose.
  bool showsProgress() const;
  // Finds the boards once for the session and resolves the choice; whether
  // there is any board.
  bool discover();
  // The number of boards found.
  int boardCount() const { return count_; }
  // Opens the board once for the session; `report` shows the result also
  // when it opened. A failure is told in words on standard error.
  bool open(bool report);

  const StartedStep& lastStep() const { return lastStep_; }
  void setLastStep(StartedStep step) { lastStep_ = std::move(step); }
  // Whether a load of this session stored steps (their names are known):
  // the library's lists live in this process only.
  bool loaded() const { return getRegisterStepsCntJustDownload(board_) > 0; }
  // The number of the session's next picture, from 0 (a picture's record
  // carries it); counts it.
  uint64_t takePictureNumber() { return pictures_++; }

 private:
  BoardChoice choice_;
  Verbosity verbosity_;
  StartedStep lastStep_;
  int board_;
  std::FILE* text_;
  int count_ = 0;
  uint64_t pictures_ = 0;
  std::string choiceError_;  // why the choice names no board
  bool discovered_ = false;
  bool opened_ = false;
};

// "varlo: TEXT\n" on standard error.
void printError(const std::string& text);

}  // namespace varlo::host
