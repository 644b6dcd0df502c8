// The backends of the POSIX set: real boards through libusb, then virtual
// boards over the board link.
#include "platform/link/virtual_board_backend.h"
#include "platform/usb/posix/libusb_backend.h"
#include "platform/usb/usb_device.h"

namespace varlo::platform {

std::vector<UsbBackend*>& usbBackends() {
  // Never destroyed: at exit, open boards of the host's threads still use them.
  static std::vector<UsbBackend*>& backends = *new std::vector<UsbBackend*>{new LibusbBackend, new VirtualBoardBackend};
  return backends;
}

}  // namespace varlo::platform
