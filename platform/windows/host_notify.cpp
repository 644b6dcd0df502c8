// Host notices on Windows: the message posted to the host's window.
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

}  // namespace varlo::platform
