#pragma once
// Virtual boards: boards played by a process behind an entry of the board
// directory, reached over the board link (see docs/virtual-board.md). The
// same on every system: the link socket (platform/link/link_socket.h) and the
// board directory (platform/locations.h) are what differ, and the watch of
// the directory (link/posix/, link/windows/board_directory_watch.cpp).
#include <string>

#include "platform/usb/usb_device.h"

namespace varlo::platform {

class VirtualBoardBackend final : public UsbBackend {
 public:
  void enumerate(std::vector<PresentDevice>& out) override;
  OpenResult open(const std::u16string& interfacePath) override;
  // A watch on the board directory (inotify here: platform/link/posix/board_directory_watch.cpp).
  std::unique_ptr<HotplugSource> makeHotplugSource() override;
};

// The serial named by a virtual board's interface path, or empty.
std::string serialFromInterfacePath(const std::u16string& interfacePath);

}  // namespace varlo::platform
