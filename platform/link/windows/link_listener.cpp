// The board's end of the virtual board link on Windows: loopback TCP only.
// The thread waiting for hosts waits on two events, one that the listening
// socket signals (WSAEventSelect) and one that wake() sets.
#include "platform/link/link_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>

#include "platform/windows/win_error.h"

namespace varlo::platform {

LinkListener::~LinkListener() {
  close();
  if (acceptEvent_) ::WSACloseEvent(acceptEvent_);
  if (wakeEvent_) ::CloseHandle(wakeEvent_);
}

void LinkListener::close() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

int LinkListener::listenUnix(const std::filesystem::path&) { return ENOTSUP; }

int LinkListener::listenLoopback() {
  if (!winsockReady()) return ENETDOWN;
  wakeEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  acceptEvent_ = ::WSACreateEvent();
  if (!wakeEvent_ || !acceptEvent_) return ENOMEM;
  // Not inherited by programs the process starts.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return errnoFromWinsock(::WSAGetLastError());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      ::WSAEventSelect(s, acceptEvent_, FD_ACCEPT) != 0) {
    const int e = errnoFromWinsock(::WSAGetLastError());
    ::closesocket(s);
    return e;
  }
  socket_ = s;
  port_ = ::ntohs(addr.sin_port);
  return 0;
}

std::optional<LinkSocket> LinkListener::accept() {
  for (;;) {
    HANDLE events[2] = {wakeEvent_, acceptEvent_};
    const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 + 1) return std::nullopt;
    ::WSAResetEvent(acceptEvent_);
    SOCKET s = ::accept(socket_, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
      return LinkSocket();
    }
    // The accepted socket inherits the listener's event selection, which
    // makes it non-blocking: it is taken back to a plain blocking socket.
    u_long nonBlocking = 0;
    ::WSAEventSelect(s, nullptr, 0);
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    // Answers leave at once.
    BOOL noDelay = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return LinkSocket(s);
  }
}

void LinkListener::wake() { ::SetEvent(wakeEvent_); }

}  // namespace varlo::platform
