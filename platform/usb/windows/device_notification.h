#pragma once
// Boards of the board's interface class arriving and leaving, as Windows
// tells a window registered for their device-interface notifications.
#include <memory>

#include "platform/usb/hotplug_source.h"

namespace varlo::platform {

// The class of the message-only window that receives the notifications.
constexpr wchar_t kDeviceNotificationWindowClass[] = L"DevQbnH6W2Detect";

// A source whose events carry `backend`: a message-only window on a thread of
// its own, registered with RegisterDeviceNotificationW for the board's class.
std::unique_ptr<HotplugSource> makeDeviceInterfaceWatch(UsbBackend* backend);

}  // namespace varlo::platform
