/*
 * Reads the running program's path from /proc/self/exe, and replaces the process through execv,
 * returning errno only when the exec fails.
 */
#include "platform/programs/process.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace varlo::platform {

std::filesystem::path runningProgramPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self;
}

int replaceProcess(const std::filesystem::path& program, const char* argv0) {
  char* const argv[] = {const_cast<char*>(argv0), nullptr};
  ::execv(program.c_str(), argv);
  return errno;
}

}  // namespace varlo::platform
