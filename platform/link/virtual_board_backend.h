#pragma once
// Virtual boards: boards played by a process behind an entry of the board
// directory, reached over the board link (see docs/virtual-board.md). The
// same on every system: the link socket (platform/link_socket.h) and the
// board directory (platform/locations.h) are what differ.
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

class VirtualBoardBackend final : public UsbBackend {
 public:
  void enumerate(std::vector<PresentDevice>& out) override;
  OpenResult open(const std::u16string& interfacePath) override;
  // A watch on the board directory (inotify here: platform/posix/board_directory_watch.cpp).
  std::unique_ptr<HotplugSource> makeHotplugSource() override;
};

// The serial of a board directory entry's file name: "<serial>.sock" (a Unix
// socket) or "<serial>.tcp" (a loopback TCP port); empty for other names.
std::string boardEntrySerial(std::string_view fileName);

// The serial named by a virtual board's interface path, or empty.
std::string serialFromInterfacePath(const std::u16string& interfacePath);

}  // namespace varlo::platform
