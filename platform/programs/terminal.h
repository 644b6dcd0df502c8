#pragma once
// Whether a standard stream goes to a terminal: progress counters that
// rewrite their line are only for a person watching.
#include <cstdio>

namespace varlo::platform {

bool isTerminal(std::FILE* stream);

}  // namespace varlo::platform
