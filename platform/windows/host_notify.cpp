// Host notices on Windows: the message posted to the host's window, and to
// the host's thread as a thread message.
#include "platform/host_notify.h"

#include <windows.h>

namespace varlo::platform {

std::optional<HostNotifySink> HostNotifySink::fromHostHandle(void* hostHandle) {
  if (!hostHandle || !::IsWindow(static_cast<HWND>(hostHandle))) return std::nullopt;
  return HostNotifySink(reinterpret_cast<intptr_t>(hostHandle));
}

// PostMessageW never waits for the window's thread; a full queue drops it.
void HostNotifySink::post(const HostNotice& notice) const {
  ::PostMessageW(reinterpret_cast<HWND>(handle_), notice.message, static_cast<WPARAM>(notice.wParam),
                 static_cast<LPARAM>(notice.lParam));
}

// A thread that has no message queue yet (it never called a message
// function) or has ended makes PostThreadMessageW fail: the notice is lost
// for it, as for a window that is gone.
bool postThreadNotice(uint32_t threadId, const HostNotice& notice) {
  return ::PostThreadMessageW(threadId, notice.message, static_cast<WPARAM>(notice.wParam),
                              static_cast<LPARAM>(notice.lParam)) != 0;
}

}  // namespace varlo::platform
