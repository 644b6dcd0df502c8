#pragma once
// Telling a host that a board came or went, in the form the host chose when
// it started notification: here a file descriptor that gets a record per
// notice, on Windows a window that gets the message (PostMessageW) and a
// thread that gets it as a thread message (PostThreadMessageW).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace varlo::platform {

// One notice: the message number (0x401 arrived, 0x402 removed) and its two
// values, as a window message carries them.
struct HostNotice {
  uint32_t message = 0;
  int32_t wParam = 0;  // the board index
  int32_t lParam = 0;  // the port number, or 0
};

// Written as one record of 16 bytes in host byte order: message, wParam,
// lParam, and 0 (the public header's VarloNotifyMessage).
constexpr size_t kHostNoticeRecordSize = 16;

class HostNotifySink {
 public:
  // The target named by the handle a host gave (InitMipiUsbNotifyWin's
  // hostWindow): here a descriptor number above 0 that is open, on Windows
  // a window that exists. None for anything else.
  static std::optional<HostNotifySink> fromHostHandle(void* hostHandle);

  // Hands the notice over at once, or drops it when the target cannot take
  // it now (full, or its reader gone): never waits for the host. Call it
  // from a thread of the library: a reader that went raises no signal (here
  // SIGPIPE stays blocked on the calling thread from its first post on).
  void post(const HostNotice& notice) const;

 private:
  explicit HostNotifySink(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

// Posts the notice to the host's thread as a thread message where the system
// has them (Windows); true when it was posted. Never waits for the host.
// Elsewhere it posts nothing and gives false: the library's own queue
// (WaitMipiUsbNotifyMessage) serves that host thread.
bool postThreadNotice(uint32_t threadId, const HostNotice& notice);

}  // namespace varlo::platform
