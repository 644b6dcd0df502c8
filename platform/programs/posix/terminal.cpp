#include "platform/programs/terminal.h"

#include <unistd.h>

namespace varlo::platform {

bool isTerminal(std::FILE* stream) { return stream && ::isatty(::fileno(stream)) == 1; }

}  // namespace varlo::platform
