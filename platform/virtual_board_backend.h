#pragma once
// Virtual boards: boards played by a process on a Unix socket in the board
// directory (see docs/virtual-board.md).
#include <filesystem>
#include <map>
#include <string>

#include "platform/usb_device.h"

namespace varlo::platform {

// What a virtual board says of itself in answer to DESCRIBE.
struct BoardDescription {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string serial;
  std::string location;
  std::string interfaceClass;
  std::vector<PipeInfo> pipes;
};

// Parses the "key=value" lines of a DESCRIBE answer; false when vid, pid or
// a pipe entry is malformed.
bool parseDescription(std::string_view text, BoardDescription& out);

// Asks the board behind a socket for its description; false when nothing
// that speaks the link answers there.
bool describeBoard(const std::filesystem::path& socketPath, BoardDescription& out);

// Connects to a board socket; -1 with errno set on failure.
int connectBoardSocket(const std::filesystem::path& socketPath);

class VirtualBoardBackend final : public UsbBackend {
 public:
  void enumerate(std::vector<PresentDevice>& out) override;
  bool ownsPath(const std::u16string& interfacePath) const override;
  OpenResult open(const std::u16string& interfacePath) override;
  // inotify on the board directory (platform/board_directory_watch.cpp).
  std::unique_ptr<HotplugSource> makeHotplugSource() override;
};

// The serial named by a virtual board's interface path, or empty.
std::string serialFromInterfacePath(const std::u16string& interfacePath);

}  // namespace varlo::platform
