#pragma once
// Real boards through libusb-1.0: the backend of real boards in the POSIX
// set (platform/usb/posix/). Its interface paths carry the bus and port path.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/board_identity.h"
#include "platform/usb/usb_device.h"

namespace varlo::platform {

// Identity texts of a real board at a bus and port path.
std::u16string libusbInstanceId(uint16_t vid, uint16_t pid, int bus, const std::vector<uint8_t>& ports);
std::u16string libusbLocation(int bus, const std::vector<uint8_t>& ports);
std::u16string libusbInterfacePath(uint16_t vid, uint16_t pid, int bus, const std::vector<uint8_t>& ports);
// Bus and port path back from an interface path; false for other paths.
bool parseLibusbInterfacePath(const std::u16string& path, int& bus, std::vector<uint8_t>& ports);

class LibusbBackend final : public UsbBackend {
 public:
  void enumerate(std::vector<PresentDevice>& out) override;
  OpenResult open(const std::u16string& interfacePath) override;
  // libusb's hot-plug callbacks for the board's vendor and product id.
  std::unique_ptr<HotplugSource> makeHotplugSource() override;
};

}  // namespace varlo::platform
