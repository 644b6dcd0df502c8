#pragma once
// Ctrl-C for a host that waits on the library's hot-plug messages: the
// interrupt ends the wait instead of the program.
#include <memory>
#include <optional>

#include "VarloH6W2DllWinXP.h"

namespace varlo::host {

// Keeps Ctrl-C and termination requests for HotplugMessages::next(). Called
// before the library starts any thread, since its threads take over what
// this sets up; calling it again changes nothing.
void holdInterrupts();

// Whether Ctrl-C or a termination request arrived since holdInterrupts().
bool interruptRequested();

// The library's hot-plug notification delivered to this host, until an
// interrupt. Stops the notification when it goes.
class HotplugMessages {
 public:
  HotplugMessages();
  ~HotplugMessages();
  HotplugMessages(const HotplugMessages&) = delete;
  HotplugMessages& operator=(const HotplugMessages&) = delete;

  // Whether the channel for the messages could be made.
  bool ready() const;
  // Starts the library's notification into the channel; false when it cannot.
  bool start();
  // Waits for the next message; none once interrupted or the channel fails.
  std::optional<VarloNotifyMessage> next();
  // Stops the notification and closes the channel.
  void stop();

 private:
  struct Channel;
  std::unique_ptr<Channel> channel_;
};

}  // namespace varlo::host
