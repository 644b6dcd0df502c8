// The board's end of the virtual board link on POSIX: a Unix socket or
// loopback TCP, and a pipe that wakes the thread waiting for hosts.
#include "platform/link/link_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varlo::platform {

LinkListener::~LinkListener() {
  close();
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

void LinkListener::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

int LinkListener::listenUnix(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) return errno;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // A socket file left by a board that is gone is replaced; a live one is not.
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) {
      ::close(fd);
      return EADDRINUSE;
    }
    ::unlink(text.c_str());
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  socket_ = fd;
  return 0;
}

int LinkListener::listenLoopback() {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) return errno;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  socket_ = fd;
  tcp_ = true;
  port_ = ntohs(addr.sin_port);
  return 0;
}

std::optional<LinkSocket> LinkListener::accept() {
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (fds[1].revents) return std::nullopt;
    int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 && tcp_) {
      // Answers leave at once, as on a Unix socket.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return LinkSocket(fd);  // not valid when accepting failed
  }
}

void LinkListener::wake() {
  const char wake = 1;
  [[maybe_unused]] ssize_t woken = ::write(wakeFds_[1], &wake, 1);
}

}  // namespace varlo::platform
