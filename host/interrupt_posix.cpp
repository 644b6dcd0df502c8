// The interrupt and the hot-plug messages on POSIX: SIGINT and SIGTERM are
// blocked in every thread and read from a signalfd; the library writes each
// message as one record to a pipe. One poll waits on both.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

#include "host/interrupt.h"

namespace varlo::host {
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

struct HotplugMessages::Channel {
  int messages[2] = {-1, -1};  // read end, write end (the library's)
  int interrupts = -1;
  bool started = false;
};

HotplugMessages::HotplugMessages() : channel_(std::make_unique<Channel>()) {
  if (::pipe2(channel_->messages, O_CLOEXEC) != 0) channel_->messages[0] = channel_->messages[1] = -1;
}

HotplugMessages::~HotplugMessages() { stop(); }

bool HotplugMessages::ready() const { return channel_->messages[0] >= 0; }

bool HotplugMessages::start() {
  const sigset_t set = interruptSignals();
  channel_->interrupts = ::signalfd(-1, &set, SFD_CLOEXEC);
  void* hostWindow = reinterpret_cast<void*>(static_cast<intptr_t>(channel_->messages[1]));
  if (channel_->interrupts < 0 || InitMipiUsbNotifyWin(hostWindow, 0) != 1) return false;
  channel_->started = true;
  return true;
}

std::optional<VarloNotifyMessage> HotplugMessages::next() {
  for (;;) {
    pollfd fds[2] = {{channel_->messages[0], POLLIN, 0}, {channel_->interrupts, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return std::nullopt;
    VarloNotifyMessage m;
    if (::read(channel_->messages[0], &m, sizeof m) != sizeof m) return std::nullopt;
    return m;
  }
}

void HotplugMessages::stop() {
  if (channel_->started) StopMipiUsbNotifyWin();
  channel_->started = false;
  for (int* fd : {&channel_->messages[0], &channel_->messages[1], &channel_->interrupts}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace varlo::host
