// The interrupt and the host's message channel on POSIX: SIGINT and SIGTERM
// are blocked in every thread and read from a signalfd; the library writes
// each message as one record to a pipe, read without blocking. One poll
// waits on both (or on standard input and the signals).
#include "platform/programs/host_interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace varlo::platform {
namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// A background start may have left SIGINT ignored, which is taken back.
void holdInterrupts() {
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

bool interruptRequested() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void waitForInterrupt() {
  const sigset_t set = interruptSignals();
  int signalNumber = 0;
  sigwait(&set, &signalNumber);
}

struct InputUntilInterrupt::Handles {
  int interrupts = -1;
};

InputUntilInterrupt::InputUntilInterrupt() : handles_(std::make_unique<Handles>()) {
  const sigset_t set = interruptSignals();
  handles_->interrupts = ::signalfd(-1, &set, SFD_CLOEXEC);
}

InputUntilInterrupt::~InputUntilInterrupt() {
  if (handles_->interrupts >= 0) ::close(handles_->interrupts);
}

long InputUntilInterrupt::read(char* buffer, std::size_t size) {
  for (;;) {
    pollfd fds[2] = {{handles_->interrupts, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) return -1;
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    return n > 0 ? static_cast<long>(n) : 0;
  }
}

struct HostMessageChannel::Handles {
  int messages[2] = {-1, -1};  // read end, write end (the library's)
  int interrupts = -1;
};

HostMessageChannel::HostMessageChannel() : handles_(std::make_unique<Handles>()) {
  if (::pipe2(handles_->messages, O_CLOEXEC) != 0) {
    handles_->messages[0] = handles_->messages[1] = -1;
    return;
  }
  // The library's end never waits (HostNotifySink); the host's end is read
  // once poll says so, or by takeRecord() without waiting.
  ::fcntl(handles_->messages[0], F_SETFL, ::fcntl(handles_->messages[0], F_GETFL) | O_NONBLOCK);
}

HostMessageChannel::~HostMessageChannel() { close(); }

bool HostMessageChannel::ready() const { return handles_->messages[0] >= 0; }

void* HostMessageChannel::hostTarget() const {
  return reinterpret_cast<void*>(static_cast<intptr_t>(handles_->messages[1]));
}

bool HostMessageChannel::watchInterrupts() {
  const sigset_t set = interruptSignals();
  handles_->interrupts = ::signalfd(-1, &set, SFD_CLOEXEC);
  return handles_->interrupts >= 0;
}

bool HostMessageChannel::waitRecord(void* record, std::size_t size) {
  for (;;) {
    pollfd fds[2] = {{handles_->messages[0], POLLIN, 0}, {handles_->interrupts, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return false;
    return ::read(handles_->messages[0], record, size) == static_cast<ssize_t>(size);
  }
}

intptr_t HostMessageChannel::readableHandle() const { return handles_->messages[0]; }

bool HostMessageChannel::takeRecord(void* record, std::size_t size) {
  // Records are written whole, one per call, so reads give whole records.
  return handles_->messages[0] >= 0 && ::read(handles_->messages[0], record, size) == static_cast<ssize_t>(size);
}

void HostMessageChannel::close() {
  for (int* fd : {&handles_->messages[0], &handles_->messages[1], &handles_->interrupts}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace varlo::platform
