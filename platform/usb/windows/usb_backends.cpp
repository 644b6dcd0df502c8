// The backends of the Windows set: real boards through SetupAPI and WinUSB
// first, then virtual boards over the board link.
#include "platform/link/virtual_board_backend.h"
#include "platform/usb/usb_device.h"
#include "platform/usb/windows/winusb_api.h"
#include "platform/usb/windows/winusb_backend.h"

namespace varlo::platform {

std::vector<UsbBackend*>& usbBackends() {
  // Never destroyed: at exit, open boards of the host's threads still use them.
  static std::vector<UsbBackend*>& backends =
      *new std::vector<UsbBackend*>{new WinUsbBackend(systemWinUsbApi()), new VirtualBoardBackend};
  return backends;
}

}  // namespace varlo::platform
