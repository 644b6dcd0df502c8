#pragma once
// Step directories and loading a set of steps into a board.
#include <string>
#include <vector>

#include "board/board_link.h"
#include "scripts/loaded_steps.h"
#include "scripts/step_model.h"

namespace varlo {

constexpr char kDirectoryHeader[] = "[Varlo test steps Configure]";
constexpr char kReservedStep[] = "-reserved test step";

// What a step directory file lists: its entries in order; readable false
// when the file cannot be read (logged).
struct DirectoryListing {
  bool readable = false;
  std::vector<StepEntry> entries;
};
DirectoryListing getRegisterFileNamesFromDirFile(const std::string& path, LogCallback log, int boardIndex,
                                                 int userValue);

// The folder part of a path, with its trailing '/', or empty.
std::string folderOf(const std::string& path);

// The names of a pair's merged scripts: "%s+%s.txt", and "%s+%s~%02d.txt"
// for the extra script number n.
std::string mergedStepName(const StepEntry& pair);
std::string extraStepName(const StepEntry& pair, int n);

// Loads the steps of a step directory (or, for a null or empty path, the
// entries a run-script scan collected) into the board: reads every file the
// entries name, merges the pairs, sends the step count and compiles every
// script in step-id order. What it did goes to the steps' report.
// Most steps a board can hold: step ids travel in 16 bits.
constexpr int kMaxStepCount = 65536;

enum class LoadOutcome {
  loaded,        // what was read was sent (also: nothing to load)
  notOpen,       // the board is not open
  linkFailed,    // an exchange failed; the load ended there
  tooManySteps,  // the directory makes more steps than a board holds, or a pair more than 256 scripts
};

LoadOutcome loadRegisterFiles(BoardLink& link, LoadedSteps& steps, int boardIndex, const char* directoryPath,
                              LogCallback log, int userValue);

}  // namespace varlo
