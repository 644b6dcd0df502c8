#pragma once
// Whether a standard stream goes to a terminal: progress counters that
// rewrite their line are only for a person watching.
#include <cstdio>

namespace varlo::platform {

bool isTerminal(std::FILE* stream);

// Makes a standard stream carry bytes as they are (no line-end translation
// on Windows), for pictures written to standard output.
void setBinary(std::FILE* stream);

}  // namespace varlo::platform
