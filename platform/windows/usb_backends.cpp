// The backends of the Windows set: real boards through SetupAPI and WinUSB
// first, then virtual boards over the board link.
#include "platform/usb_device.h"
#include "platform/virtual_board_backend.h"
#include "platform/windows/winusb_api.h"
#include "platform/windows/winusb_backend.h"

namespace varlo::platform {

std::vector<UsbBackend*>& usbBackends() {
  static WinUsbBackend realBoards(systemWinUsbApi());
  static VirtualBoardBackend virtualBoards;
  static std::vector<UsbBackend*> backends{&realBoards, &virtualBoards};
  return backends;
}

}  // namespace varlo::platform
