// The backends of the POSIX set: real boards through libusb, then virtual
// boards over the board link.
#include "platform/posix/libusb_backend.h"
#include "platform/usb_device.h"
#include "platform/virtual_board_backend.h"

namespace varlo::platform {

std::vector<UsbBackend*>& usbBackends() {
  static LibusbBackend libusb;
  static VirtualBoardBackend virtualBoards;
  static std::vector<UsbBackend*> backends{&libusb, &virtualBoards};
  return backends;
}

}  // namespace varlo::platform
