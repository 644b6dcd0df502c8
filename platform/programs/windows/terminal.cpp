#include "platform/programs/terminal.h"

#include <io.h>

namespace varlo::platform {

bool isTerminal(std::FILE* stream) { return stream && ::_isatty(::_fileno(stream)) != 0; }

}  // namespace varlo::platform
