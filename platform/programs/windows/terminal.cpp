/*
 * _isatty tests for a terminal and _setmode switches the descriptor to binary mode; both skip a
 * null stream.
 */
#include "platform/programs/terminal.h"

#include <fcntl.h>
#include <io.h>

namespace varlo::platform {

bool isTerminal(std::FILE* stream) { return stream && ::_isatty(::_fileno(stream)) != 0; }

void setBinary(std::FILE* stream) {
  if (stream) ::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace varlo::platform
