// The notice as the POSIX build gives it, one line on standard error, linked
// into the test programs in place of the library's message box: the tests
// check the notice's text, and a message box has no one to close it here.
#include <cstdio>
#include <string>

#include "platform/notice.h"

namespace varlo::platform {

void showNotice(std::string_view caption, std::string_view text) {
  const std::string line = std::string(caption) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace varlo::platform
