#pragma once
// The host's end of a virtual board link (docs/virtual-board.md): a stream
// connection to a board found in the board directory. A board's entry there
// is either a Unix stream socket "<serial>.sock" (POSIX only) or a file
// "<serial>.tcp" that holds the loopback TCP port the board listens on
// (every system; the only kind on Windows).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/files.h"

namespace varlo::platform {

// A piece of bytes to send.
struct SendPiece {
  const void* data = nullptr;
  size_t size = 0;
};

// The two kinds of entry in the board directory.
inline constexpr char kSocketEntrySuffix[] = ".sock";
inline constexpr char kTcpEntrySuffix[] = ".tcp";

// The port that a "<serial>.tcp" entry holds: a decimal number 1 to 65535 on
// its first line. 0 when the file cannot be read or holds no such number.
uint16_t readTcpPortEntry(const std::filesystem::path& entry);

class LinkSocket {
 public:
  LinkSocket() = default;
  ~LinkSocket();
  LinkSocket(LinkSocket&& other) noexcept;
  LinkSocket& operator=(LinkSocket&& other) noexcept;
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  // Connects to the board whose entry in the board directory is `entry`
  // (by its suffix: a Unix socket, or TCP to 127.0.0.1 at the entry's port).
  // Not valid, with the reason in `error`, when that fails (ECONNREFUSED:
  // nothing listens there; ENOTSUP: an entry kind this system cannot reach).
  static LinkSocket connect(const std::filesystem::path& entry, int& error);

  bool valid() const { return handle_ != kNoSocket; }

  // Sends every byte of the pieces, in order, in as few calls as the socket
  // takes (one, as a rule). False on error, also when the board has gone,
  // which raises no signal.
  bool send(std::span<const SendPiece> pieces);
  bool send(const void* data, size_t size);
  // Receives at most `size` bytes, waiting no longer than the receive
  // time-out: the bytes that came (0: the board closed the link), or the
  // reason: ETIMEDOUT when the time-out passed, EINTR when a signal came
  // first (receive again), another value for a broken link.
  IoResult receive(void* data, size_t size);
  // Receives exactly `size` bytes; false on error, time-out or end of link.
  bool receiveAll(void* data, size_t size);

  // The longest one receive (or send) waits; zero for no limit. False when
  // it cannot be set.
  bool setReceiveTimeout(std::chrono::microseconds limit);
  bool setSendTimeout(std::chrono::microseconds limit);

  // Ends the link both ways: a thread waiting in receive() returns.
  void shutdown();
  // Whether the far end has closed the link, told without reading (bytes
  // it sent before closing may hide that on some systems).
  bool peerClosed() const;

 private:
  friend class LinkListener;
#ifdef _WIN32
  using NativeSocket = uintptr_t;  // SOCKET
  static constexpr NativeSocket kNoSocket = ~uintptr_t{0};
#else
  using NativeSocket = int;
  static constexpr NativeSocket kNoSocket = -1;
#endif
  explicit LinkSocket(NativeSocket handle) : handle_(handle) {}
  NativeSocket handle_ = kNoSocket;
#ifdef _WIN32
  // The receive time-out, kept here: Wine does not apply SO_RCVTIMEO to a
  // blocking receive, so each receive waits for readiness with it first.
  std::chrono::microseconds receiveLimit_{0};
#endif
};

}  // namespace varlo::platform
