/*
 * isatty tests for a terminal; setBinary is empty because POSIX streams translate no line ends.
 */
#include "platform/programs/terminal.h"

#include <unistd.h>

namespace varlo::platform {

bool isTerminal(std::FILE* stream) { return stream && ::isatty(::fileno(stream)) == 1; }

void setBinary(std::FILE*) {}

}  // namespace varlo::platform
