#pragma once
// Where the library's few plain console lines go ("Device not connected or
// driver not installed", "Could not open NAME.", ...): standard error here,
// so that a host's own standard output (JSON, pictures written to "-") stays
// its own; standard output on Windows, where hosts have always read them.
#include <cstdio>

namespace varlo::platform {

inline std::FILE* consoleMessages() {
#ifdef _WIN32
  return stdout;
#else
  return stderr;
#endif
}

}  // namespace varlo::platform
