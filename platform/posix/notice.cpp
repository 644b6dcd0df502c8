// Notices on POSIX: one line on standard error, written in one call and
// only when it can be written at once.
#include "platform/notice.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace varlo::platform {

void showNotice(std::string_view caption, std::string_view text) {
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
  // Pieces rather than a joined string: nothing is allocated.
  char separator[] = ": ", end[] = "\n";
  iovec pieces[4] = {{const_cast<char*>(caption.data()), caption.size()},
                     {separator, 2},
                     {const_cast<char*>(text.data()), text.size()},
                     {end, 1}};
  [[maybe_unused]] ssize_t n = ::writev(STDERR_FILENO, pieces, 4);
}

}  // namespace varlo::platform
