#pragma once
// The board's end of a virtual board link (docs/virtual-board.md): a socket
// that listens for hosts and hands each one over as a LinkSocket. A Unix
// socket (POSIX only) or loopback TCP (every system; the only kind on
// Windows).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/link/link_socket.h"

namespace varlo::platform {

// Whether boards can listen on Unix sockets on this system (else on
// loopback TCP only).
#ifdef _WIN32
inline constexpr bool kUnixSocketLinks = false;
#else
inline constexpr bool kUnixSocketLinks = true;
#endif

class LinkListener {
 public:
  LinkListener() = default;
  ~LinkListener();
  LinkListener(const LinkListener&) = delete;
  LinkListener& operator=(const LinkListener&) = delete;

  // Listens on a Unix socket at `path`, replacing a socket file that nobody
  // listens on any more. 0, or the reason: EADDRINUSE when a live socket is
  // there, ENAMETOOLONG, ENOTSUP where there are no Unix sockets.
  int listenUnix(const std::filesystem::path& path);
  // Listens on 127.0.0.1 at a port the system picks (port()). 0 or the reason.
  int listenLoopback();
  uint16_t port() const { return port_; }

  // Waits for the next host: its link (not valid when one accept failed),
  // or nothing once wake() was called.
  std::optional<LinkSocket> accept();
  // Makes accept() return nothing, now and from then on; safe from any thread.
  void wake();
  // Stops listening: hosts that come later are refused. After accept() has
  // returned for the last time.
  void close();

 private:
  uint16_t port_ = 0;
#ifdef _WIN32
  uintptr_t socket_ = ~uintptr_t{0};  // SOCKET
  void* acceptEvent_ = nullptr;       // signalled by a waiting host
  void* wakeEvent_ = nullptr;         // manual-reset, set by wake()
#else
  int socket_ = -1;
  int wakeFds_[2] = {-1, -1};
  bool tcp_ = false;
#endif
};

}  // namespace varlo::platform
