#pragma once
// Ctrl-C for a program that waits: on the library's hot-plug messages (the
// interrupt ends the wait instead of the program, and the messages come
// through a channel whose target the host hands to the library), on its
// standard input, or for the interrupt alone (varlo-boardsim).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace varlo::platform {

// Keeps Ctrl-C and termination requests for HostMessageChannel::waitRecord().
// Called before any other thread starts, since threads take over what this
// sets up; calling it again changes nothing.
void holdInterrupts();

// Whether Ctrl-C or a termination request arrived since holdInterrupts();
// a long task that polls it ends cleanly instead of being cut off.
bool interruptRequested();

// A write to a pipe or socket whose reader went fails instead of ending
// the program (here SIGPIPE is ignored; Windows has no such signal).
void ignoreBrokenPipes();

// Waits until Ctrl-C or a termination request comes (after holdInterrupts()).
void waitForInterrupt();

// Standard input, read until an interrupt (after holdInterrupts()): for a
// program that takes commands while it waits for the interrupt.
class InputUntilInterrupt {
 public:
  InputUntilInterrupt();
  ~InputUntilInterrupt();
  InputUntilInterrupt(const InputUntilInterrupt&) = delete;
  InputUntilInterrupt& operator=(const InputUntilInterrupt&) = delete;

  // Waits for input or the interrupt: the bytes read (at most `size`), 0 at
  // the end of input or when reading fails, -1 once interrupted.
  long read(char* buffer, std::size_t size);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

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
  // For a host whose event loop watches descriptors (the viewer's Qt loop):
  // the descriptor that turns readable when records wait. -1 on Windows,
  // where the records come to the channel's thread as window messages.
  intptr_t readableHandle() const;
  // Takes one whole waiting record of `size` bytes without waiting; false
  // when none waits.
  bool takeRecord(void* record, std::size_t size);
  // Closes the channel.
  void close();

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace varlo::platform
