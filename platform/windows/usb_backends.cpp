// The backends of the Windows set. Real boards (WinUSB with SetupAPI) are
// not here yet: only virtual boards over the board link.
#include "platform/usb_device.h"
#include "platform/virtual_board_backend.h"

namespace varlo::platform {

std::vector<UsbBackend*>& usbBackends() {
  static VirtualBoardBackend virtualBoards;
  static std::vector<UsbBackend*> backends{&virtualBoards};
  return backends;
}

}  // namespace varlo::platform
