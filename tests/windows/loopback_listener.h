#pragma once
// A listening socket on a free 127.0.0.1 port, for tests that play the
// board's end of a virtual board link.
#include <winsock2.h>

#include <cstdint>

namespace varlo {

class LoopbackListener {
 public:
  LoopbackListener() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof addr;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(socket_, 8);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ::ntohs(addr.sin_port);
  }
  ~LoopbackListener() {
    close();
    ::WSACleanup();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The next connection; INVALID_SOCKET once closed.
  SOCKET accept() { return ::accept(socket_, nullptr, nullptr); }
  // Stops listening: a thread waiting in accept() returns.
  void close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

}  // namespace varlo
