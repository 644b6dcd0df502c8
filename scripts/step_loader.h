#pragma once
// Step directories and loading a set of steps into a board.
#include <optional>
#include <string>
#include <vector>

#include "board/board_record.h"
#include "scripts/step_model.h"

namespace varlo {

constexpr char kDirectoryHeader[] = "[Varlo test steps Configure]";
constexpr char kReservedStep[] = "-reserved test step";

// Reads a step directory file: its entries in order, or none when the file
// cannot be opened (logged) or lists no entry.
std::optional<std::vector<StepEntry>> getRegisterFileNamesFromDirFile(const std::string& path, LogCallback log,
                                                                     int boardIndex, int userValue);

// Frees the board's step entries and clears the register-step walk and the
// current setting name.
void freeStepEntries(BoardRecord& record);

// The folder part of a path, with its trailing '/', or empty.
std::string folderOf(const std::string& path);

// The names of a pair's merged scripts: "%s+%s.txt", and "%s+%s~%02d.txt"
// for the extra script number n.
std::string mergedStepName(const StepEntry& pair);
std::string extraStepName(const StepEntry& pair, int n);

}  // namespace varlo
