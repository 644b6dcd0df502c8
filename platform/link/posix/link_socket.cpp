// The virtual board link on POSIX: Unix stream sockets in the board directory,
// or loopback TCP to the port of a "<serial>.tcp" entry.
#include "platform/link/link_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/link/posix/descriptor_io.h"

namespace varlo::link {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a write to a board that
// has gone fail with an error instead of raising SIGPIPE, and a return of 0 counts as failure so
// the loop cannot spin.
bool writeAll(int fd, const void* data, size_t n) {
  auto p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Each sendmsg is given every piece still left, then the pieces are moved past what it took.
// Example: pieces of 10 and 20 bytes with 15 sent: the first is dropped, and the second starts 5
// bytes in with 15 left.
bool writeAllVectored(int fd, iovec* pieces, int count) {
  while (count > 0) {
    // Empty pieces at the front are dropped first. If only empty ones were left, sendmsg would
    // return 0, which counts as failure.
    if (pieces->iov_len == 0) {
      ++pieces, --count;
      continue;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t w = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    auto left = static_cast<size_t>(w);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces, --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

// Zero from recv is the end of the stream, so a link closed partway through gives false rather
// than a short read.
bool readAll(int fd, void* data, size_t n) {
  auto p = static_cast<uint8_t*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace varlo::link

namespace varlo::platform {
namespace {

// A stream socket connected to the address; -1 with errno when that fails
// (the socket is closed again, errno kept).
int connectStream(int family, const sockaddr* addr, socklen_t length) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, addr, length) != 0) {
    // close may change errno, so the connect reason is saved and put back for the caller.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

int connectBoardSocket(const std::filesystem::path& socketPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = socketPath.native();
  // sun_path must hold the path and its terminating NUL.
  if (p.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return connectStream(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

namespace {

// A board's loopback TCP port, as a "<serial>.tcp" entry names it.
int connectTcpEntry(const std::filesystem::path& entry) {
  const uint16_t port = readTcpPortEntry(entry);
  // An entry without a readable port is reported as ECONNREFUSED, as if nothing listened there.
  if (port == 0) {
    errno = ECONNREFUSED;
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = connectStream(AF_INET, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (fd < 0) return -1;
  // Requests are small and each waits for its answer: no Nagle delay.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

int connectBoardEntry(const std::filesystem::path& entry) {
  // Any entry without the .tcp extension is tried as a Unix socket.
  return entry.extension() == kTcpEntrySuffix ? connectTcpEntry(entry) : connectBoardSocket(entry);
}

namespace {

bool setTimeout(int fd, int option, std::chrono::microseconds limit) {
  // Splits the limit into whole seconds and microseconds: 2500000 µs gives {2, 500000}. Zero gives
  // {0, 0}, which the socket takes as no limit.
  timeval tv{static_cast<time_t>(limit.count() / 1000000), static_cast<suseconds_t>(limit.count() % 1000000)};
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

LinkSocket::~LinkSocket() {
  if (handle_ != kNoSocket) ::close(handle_);
}

// The source is left without a socket, so its destructor closes nothing.
LinkSocket::LinkSocket(LinkSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNoSocket)) {}

// Closes the socket held before taking over the other's; assigning to itself keeps its own.
LinkSocket& LinkSocket::operator=(LinkSocket&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoSocket) ::close(handle_);
    handle_ = std::exchange(other.handle_, kNoSocket);
  }
  return *this;
}

LinkSocket LinkSocket::connect(const std::filesystem::path& entry, int& error) {
  const int fd = connectBoardEntry(entry);
  // On failure fd is -1, which is kNoSocket, so the result is not valid.
  error = fd < 0 ? errno : 0;
  return LinkSocket(fd);
}

bool LinkSocket::send(std::span<const SendPiece> pieces) {
  // Few pieces at a time (a request and what was held back for it).
  constexpr size_t kMostPieces = 8;
  // More pieces than the stack array holds go out with one send each.
  if (pieces.size() > kMostPieces) {
    for (const SendPiece& piece : pieces)
      if (!send(piece.data, piece.size)) return false;
    return true;
  }
  iovec vectors[kMostPieces];
  for (size_t i = 0; i < pieces.size(); ++i) vectors[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
  return link::writeAllVectored(handle_, vectors, static_cast<int>(pieces.size()));
}

bool LinkSocket::send(const void* data, size_t size) { return link::writeAll(handle_, data, size); }

IoResult LinkSocket::receive(void* data, size_t size) {
  const ssize_t r = ::recv(handle_, data, size, 0);
  if (r >= 0) return {0, static_cast<size_t>(r)};
  // When SO_RCVTIMEO expires, recv fails with EAGAIN or EWOULDBLOCK; that is reported as
  // ETIMEDOUT.
  return {errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno, 0};
}

bool LinkSocket::receiveAll(void* data, size_t size) { return link::readAll(handle_, data, size); }

bool LinkSocket::setReceiveTimeout(std::chrono::microseconds limit) { return setTimeout(handle_, SO_RCVTIMEO, limit); }

bool LinkSocket::setSendTimeout(std::chrono::microseconds limit) { return setTimeout(handle_, SO_SNDTIMEO, limit); }

// SHUT_RDWR makes a recv blocked on this socket in another thread return 0.
void LinkSocket::shutdown() { ::shutdown(handle_, SHUT_RDWR); }

bool LinkSocket::peerClosed() const {
  // A zero time-out makes poll only look, not wait. POLLRDHUP tells that the far end shut down its
  // writing.
  pollfd p{handle_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

}  // namespace varlo::platform
