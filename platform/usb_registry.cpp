/*
 * Lists the program's backends, libusb first and then virtual boards, and walks them in that order
 * to gather present devices, collect hotplug sources and open a path.
 */
#include <cerrno>

#include "platform/hotplug_source.h"
#include "platform/last_error.h"
#include "platform/libusb_backend.h"
#include "platform/usb_device.h"
#include "platform/virtual_board_backend.h"

namespace varlo::platform {

std::vector<UsbBackend*>& usbBackends() {
  static LibusbBackend libusb;
  static VirtualBoardBackend virtualBoards;
  // Function-local statics are made on the first call, so every caller shares the same two
  // backends.
  static std::vector<UsbBackend*> backends{&libusb, &virtualBoards};
  return backends;
}

std::vector<PresentDevice> enumeratePresentDevices() {
  std::vector<PresentDevice> devices;
  for (UsbBackend* backend : usbBackends()) backend->enumerate(devices);
  return devices;
}

std::vector<std::unique_ptr<HotplugSource>> makeHotplugSources() {
  std::vector<std::unique_ptr<HotplugSource>> sources;
  for (UsbBackend* backend : usbBackends())
    if (auto source = backend->makeHotplugSource()) sources.push_back(std::move(source));
  return sources;
}

OpenResult openUsbDevice(const std::u16string& interfacePath) {
  OpenResult result{nullptr, ENOENT};
  for (UsbBackend* backend : usbBackends()) {
    // Only the first backend that claims the path is asked. When none claims it, ENOENT is kept
    // and becomes the last error.
    if (backend->ownsPath(interfacePath)) {
      result = backend->open(interfacePath);
      break;
    }
  }
  if (!result.device) setLastError(result.error);
  return result;
}

}  // namespace varlo::platform
