#pragma once
// Ctrl-C for a host program that waits on the library's hot-plug messages:
// the interrupt ends the wait instead of the program, and the messages come
// through a channel whose target the host hands to the library.
#include <cstddef>
#include <memory>

namespace varlo::platform {

// Keeps Ctrl-C and termination requests for HostMessageChannel::waitRecord().
// Called before any other thread starts, since threads take over what this
// sets up; calling it again changes nothing.
void holdInterrupts();

// Whether Ctrl-C or a termination request arrived since holdInterrupts();
// a long task that polls it ends cleanly instead of being cut off.
bool interruptRequested();

// Where the library posts its hot-plug records for this host.
class HostMessageChannel {
 public:
  HostMessageChannel();
  ~HostMessageChannel();
  HostMessageChannel(const HostMessageChannel&) = delete;
  HostMessageChannel& operator=(const HostMessageChannel&) = delete;

  // Whether the channel could be made.
  bool ready() const;
  // The target to hand to the library as the host's window.
  void* hostTarget() const;
  // Starts watching for an interrupt; false when that cannot be done.
  bool watchInterrupts();
  // Waits for one whole record of `size` bytes; false once interrupted or
  // when the channel fails.
  bool waitRecord(void* record, std::size_t size);
  // Closes the channel.
  void close();

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace varlo::platform
