#pragma once
// Real boards on Windows: SetupAPI lists the devices of the board's
// interface class, WinUSB moves the bytes. Every system call goes through a
// WinUsbApi table, which tests replace with a fake board.
#include <guiddef.h>

#include "platform/usb/usb_device.h"
#include "platform/usb/windows/winusb_api.h"

namespace varlo::platform {

// The board's device interface class, {4D3E71DE-E163-48B9-8867-820B3111459C}.
extern const GUID kBoardInterfaceGuid;

class WinUsbBackend final : public UsbBackend {
 public:
  // `api` null (no WinUSB on this system): nothing is listed or opened.
  explicit WinUsbBackend(const WinUsbApi* api) : api_(api) {}

  // Each present device of the class with its instance id, location text,
  // interface path (lower-cased) and, when the instance id ends in one, its
  // serial.
  void enumerate(std::vector<PresentDevice>& out) override;
  // CreateFileW (overlapped) and WinUsb_Initialize.
  OpenResult open(const std::u16string& interfacePath) override;
  // Device-interface notifications of the board's class on a message-only
  // window (platform/usb/windows/device_notification.h).
  std::unique_ptr<HotplugSource> makeHotplugSource() override;

 private:
  const WinUsbApi* api_;
};

}  // namespace varlo::platform
