// The library's hot-plug messages for a host, through the platform's message
// channel, until an interrupt.
#include "host/interrupt.h"

#include "platform/programs/host_interrupt.h"

namespace varlo::host {

void holdInterrupts() { platform::holdInterrupts(); }

bool interruptRequested() { return platform::interruptRequested(); }

struct HotplugMessages::Channel {
  platform::HostMessageChannel channel;
  bool started = false;
};

HotplugMessages::HotplugMessages() : channel_(std::make_unique<Channel>()) {}

HotplugMessages::~HotplugMessages() { stop(); }

bool HotplugMessages::ready() const { return channel_->channel.ready(); }

// Both the interrupt watch and the library's notification start, which returns 1, must succeed.
// started is set only then.
bool HotplugMessages::start() {
  if (!channel_->channel.watchInterrupts() || InitMipiUsbNotifyWin(channel_->channel.hostTarget(), 0) != 1)
    return false;
  channel_->started = true;
  return true;
}

std::optional<VarloNotifyMessage> HotplugMessages::next() {
  VarloNotifyMessage m;
  // Gives nothing when the wait ends by interrupt or failure, so callers stop on std::nullopt.
  if (!channel_->channel.waitRecord(&m, sizeof m)) return std::nullopt;
  return m;
}

// started is cleared, so a second call, such as from the destructor, does not stop the
// notification again. The channel is closed each time.
void HotplugMessages::stop() {
  if (channel_->started) StopMipiUsbNotifyWin();
  channel_->started = false;
  channel_->channel.close();
}

}  // namespace varlo::host
