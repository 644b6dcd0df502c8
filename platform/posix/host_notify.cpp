// Host notices on POSIX: a record written to the host's descriptor, a pipe
// or a socket, without waiting.
#include "platform/host_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varlo::platform {
namespace {

// A pipe whose reader went raises SIGPIPE on a write; the library's thread
// keeps it blocked instead, so that only the record is lost.
void blockBrokenPipeSignal() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  blocked = true;
}

}  // namespace

std::optional<HostNotifySink> HostNotifySink::fromHostHandle(void* hostHandle) {
  const auto fd = static_cast<int>(reinterpret_cast<intptr_t>(hostHandle));
  if (fd <= 0 || ::fcntl(fd, F_GETFD) < 0) return std::nullopt;
  return HostNotifySink(fd);
}

void HostNotifySink::post(const HostNotice& notice) const {
  blockBrokenPipeSignal();
  const auto fd = static_cast<int>(handle_);
  uint8_t record[kHostNoticeRecordSize] = {};
  std::memcpy(record, &notice.message, 4);
  std::memcpy(record + 4, &notice.wParam, 4);
  std::memcpy(record + 8, &notice.lParam, 4);
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT)) return;
  ssize_t n = ::send(fd, record, sizeof record, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, record, sizeof record);
}

// No thread messages here.
bool postThreadNotice(uint32_t, const HostNotice&) { return false; }

}  // namespace varlo::platform
