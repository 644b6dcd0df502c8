#pragma once
// The host's end of a virtual board link (docs/virtual-board.md): a stream
// connection to a board found in the board directory. Here a Unix stream
// socket; on Windows loopback TCP to the port that the board's entry names.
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

class LinkSocket {
 public:
  LinkSocket() = default;
  ~LinkSocket();
  LinkSocket(LinkSocket&& other) noexcept;
  LinkSocket& operator=(LinkSocket&& other) noexcept;
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  // Connects to the board whose entry in the board directory is `entry`.
  // Not valid, with the reason in `error`, when that fails (ECONNREFUSED:
  // nothing listens there).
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

 private:
#ifdef _WIN32
  using NativeSocket = uintptr_t;  // SOCKET
  static constexpr NativeSocket kNoSocket = ~uintptr_t{0};
#else
  using NativeSocket = int;
  static constexpr NativeSocket kNoSocket = -1;
#endif
  explicit LinkSocket(NativeSocket handle) : handle_(handle) {}
  NativeSocket handle_ = kNoSocket;
};

}  // namespace varlo::platform
