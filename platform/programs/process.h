#pragma once
// The running program's own file, and replacing the running program with
// another one (a program that hands its work to a sibling program).
#include <filesystem>

namespace varlo::platform {

// The running program's own file; empty when it cannot be told.
std::filesystem::path runningProgramPath();

// Replaces the running process with `program`, with `argv0` as its argument
// 0 and no further arguments. Returns only when that failed, with the
// reason as an errno value (ENOENT: no such program).
int replaceProcess(const std::filesystem::path& program, const char* argv0);

}  // namespace varlo::platform
