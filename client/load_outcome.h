#pragma once
// What a load did, from LoadRegisterFiles()' result and the board's load
// report, with what went wrong in words: the same words in every host.
#include <string>
#include <vector>

#include "VarloH6W2DllWinXP.h"

namespace varlo::client {

// A file that the step directory file names and that could not be read.
struct UnreadFile {
  std::string path;  // as the library opened it
  int state = VARLO_FILE_NOT_READ;
  // "\"PATH\", listed in the step directory file, cannot be read; its
  // step holds nothing"
  std::string text() const;
  // "\"PATH\" cannot be read (nothing at that path)"
  std::string reason() const;
};

// A setting file's lines that a pair's merge leaves out (after [STREAM_OFF]).
struct LeftOutLines {
  std::string path;
  int count = 0;
  int firstLine = 0;
  // "the load leaves out 2 lines after [STREAM_OFF] in \"PATH\" (first at line 8)"
  std::string text() const;
};

struct LoadOutcome {
  int result = 0;               // LoadRegisterFiles()'
  int state = VARLO_LOAD_NONE;  // the report's outcome, VARLO_LOAD_*
  std::string directory;        // the step directory file asked for
  std::string detail;           // the load's own words for a failure
  int scripts = 0;              // scripts stored
  int steps = 0;                // steps the load's lists name
  std::vector<UnreadFile> unreadFiles;
  std::vector<LeftOutLines> leftOut;

  // Whether the file asked for was loaded whole: result 0, its steps
  // stored and every file it names read.
  bool ok() const { return error().empty(); }
  // Why it was not, in words; empty when it was. A file named that cannot
  // be read fails the load (its step would hold nothing).
  std::string error() const;
};

// What the board's last load did, after LoadRegisterFiles(board, directory)
// gave `result`.
LoadOutcome loadOutcome(int board, const std::string& directory, int result);

// What a LoadRegisterFiles() result other than 0 means, in words.
const char* loadResultText(int result);

}  // namespace varlo::client
