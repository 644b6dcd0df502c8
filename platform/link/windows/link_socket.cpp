// The virtual board link on Windows: loopback TCP (Winsock) to the port that
// a board's "<serial>.tcp" entry holds.
#include "platform/link/link_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <utility>

#include "platform/windows/win_error.h"

namespace varlo::platform {

// Winsock is started once for the process and left running: the library
// cannot tell when the last socket of its host goes.
bool winsockReady() {
  // The lambda runs once, on the first call, under the language's rule for static locals; a failed
  // start is remembered too, so each later call returns false without trying again.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

namespace {

// Turns the calling thread's last Winsock error into an errno value; it has to be read right after
// the failing call, before another Winsock call replaces it.
int lastSocketErrno() { return errnoFromWinsock(::WSAGetLastError()); }

bool setTimeout(SOCKET s, int option, std::chrono::microseconds limit) {
  // Milliseconds; a limit below one rounds up, as zero would mean none.
  DWORD ms = static_cast<DWORD>((limit.count() + 999) / 1000);
  // For example 1500 µs gives (1500 + 999) / 1000 = 2 ms and 1 µs gives 1 ms, while zero stays
  // zero, which the option takes as no limit.
  return ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

}  // namespace

// Only a socket this object still owns is closed; a moved-from object holds kNoSocket.
LinkSocket::~LinkSocket() {
  if (handle_ != kNoSocket) ::closesocket(handle_);
}

// The source is left holding kNoSocket so its destructor closes nothing; the receive limit travels
// with the socket because receive() applies it itself.
LinkSocket::LinkSocket(LinkSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoSocket)), receiveLimit_(other.receiveLimit_) {}

LinkSocket& LinkSocket::operator=(LinkSocket&& other) noexcept {
  if (this != &other) {
    // The socket held before is closed first, so assigning over a live link ends that link.
    if (handle_ != kNoSocket) ::closesocket(handle_);
    handle_ = std::exchange(other.handle_, kNoSocket);
    receiveLimit_ = other.receiveLimit_;
  }
  return *this;
}

// The checks run in order and each gives its own reason: an entry not ending in the TCP suffix
// gives ENOTSUP, a port read as 0 gives ECONNREFUSED, Winsock not started gives ENETDOWN. `error`
// is set on every path, 0 on success.
LinkSocket LinkSocket::connect(const std::filesystem::path& entry, int& error) {
  if (entry.extension() != kTcpEntrySuffix) {
    error = ENOTSUP;
    return LinkSocket();
  }
  const uint16_t port = readTcpPortEntry(entry);
  if (port == 0) {
    error = ECONNREFUSED;
    return LinkSocket();
  }
  if (!winsockReady()) {
    error = ENETDOWN;
    return LinkSocket();
  }
  // Not inherited by programs the process starts.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    error = lastSocketErrno();
    return LinkSocket();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = lastSocketErrno();
    ::closesocket(s);
    return LinkSocket();
  }
  // Requests are small and each waits for its answer: no Nagle delay.
  BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  error = 0;
  return LinkSocket(s);
}

// More than eight pieces do not fit the fixed WSABUF array, so each piece then goes through its
// own send() call instead of one gathered send.
bool LinkSocket::send(std::span<const SendPiece> pieces) {
  constexpr size_t kMostPieces = 8;
  if (pieces.size() > kMostPieces) {
    for (const SendPiece& piece : pieces)
      if (!send(piece.data, piece.size)) return false;
    return true;
  }
  WSABUF buffers[kMostPieces];
  DWORD count = 0;
  for (const SendPiece& piece : pieces) {
    // Empty pieces are dropped so the advance loop below never stands on a zero-length buffer;
    // when every piece is empty, count stays 0 and true comes back with nothing sent.
    if (piece.size == 0) continue;
    buffers[count++] = {static_cast<ULONG>(piece.size), static_cast<CHAR*>(const_cast<void*>(piece.data))};
  }
  WSABUF* next = buffers;
  while (count > 0) {
    DWORD sent = 0;
    if (::WSASend(handle_, next, count, &sent, 0, nullptr, nullptr) != 0) return false;
    if (sent == 0) return false;
    // WSASend may take less than asked. Buffers wholly covered by `sent` are skipped, then the
    // first one left is moved past its sent part. For example pieces of 4 and 10 bytes with 6
    // sent: the first is skipped (6 - 4 = 2) and the second becomes 8 bytes starting 2 in.
    while (count > 0 && sent >= next->len) {
      sent -= next->len;
      ++next, --count;
    }
    if (count > 0) {
      next->buf += sent;
      next->len -= sent;
    }
  }
  return true;
}

bool LinkSocket::send(const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    // ::send takes an int length, so a larger size goes in chunks of 0x40000000 bytes; a return of
    // 0 or less ends with false.
    const int chunk = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
    const int n = ::send(handle_, p, chunk, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

IoResult LinkSocket::receive(void* data, size_t size) {
  // A positive limit is waited out with select() before recv, so a time-out returns ETIMEDOUT and
  // reads nothing; with a zero limit recv blocks until data or the end of the link.
  if (receiveLimit_.count() > 0) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle_, &readable);
    // For example 2,500,000 µs becomes {2 s, 500000 µs}.
    timeval limit{static_cast<long>(receiveLimit_.count() / 1000000), static_cast<long>(receiveLimit_.count() % 1000000)};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0) return {ETIMEDOUT, 0};
    if (ready < 0) return {lastSocketErrno(), 0};
  }
  const int chunk = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
  const int n = ::recv(handle_, static_cast<char*>(data), chunk, 0);
  // A return of 0 passes through as 0 bytes, which callers take as the board closing the link.
  if (n >= 0) return {0, static_cast<size_t>(n)};
  return {lastSocketErrno(), 0};
}

// Whole messages come at once; the receive time-out still bounds each wait.
bool LinkSocket::receiveAll(void* data, size_t size) {
  auto p = static_cast<char*>(data);
  while (size > 0) {
    IoResult r = receive(p, size);
    // Zero bytes means the board closed before the message was whole; then, as on any error or
    // time-out, the bytes already stored are left in the buffer and false is returned.
    if (!r.ok() || r.bytes == 0) return false;
    p += r.bytes;
    size -= r.bytes;
  }
  return true;
}

bool LinkSocket::setReceiveTimeout(std::chrono::microseconds limit) {
  // Only stored; receive() applies it with select() on each call, so this cannot fail.
  receiveLimit_ = limit;
  return true;
}

// Goes to SO_SNDTIMEO in whole milliseconds, rounded up as setTimeout does.
bool LinkSocket::setSendTimeout(std::chrono::microseconds limit) { return setTimeout(handle_, SO_SNDTIMEO, limit); }

// The handle stays owned and is still closed by the destructor.
void LinkSocket::shutdown() { ::shutdown(handle_, SD_BOTH); }

// Readable with nothing to peek at is the end of the link.
bool LinkSocket::peerClosed() const {
  // A zero wait makes WSAPoll only look at the present state.
  WSAPOLLFD p{handle_, POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, 0) != 1) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  if (!(p.revents & POLLRDNORM)) return false;
  char byte;
  const int n = ::recv(handle_, &byte, 1, MSG_PEEK);
  // MSG_PEEK leaves the byte in place for the next receive; 0 is an orderly close, and any error
  // but WSAEWOULDBLOCK counts as a broken link.
  return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

}  // namespace varlo::platform
