#pragma once
// The board directory's entries and what the board behind one says of
// itself (docs/virtual-board.md): the same on every system. Used by the
// virtual board backend, its watches and the virtual board (sim/).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/usb_device.h"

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

// Whether a description names the board's interface class (or none).
bool hasBoardClass(const BoardDescription& description);
// Whether a description is the board's: its vendor and product ids and class.
bool describesBoard(const BoardDescription& description);

// The serial of a board directory entry's file name: "<serial>.sock" (a Unix
// socket) or "<serial>.tcp" (a loopback TCP port); empty for other names.
std::string boardEntrySerial(std::string_view fileName);

// The entry of the board directory whose serial is `serialLower` (compared
// without case); empty when there is none or the directory is not trusted.
std::filesystem::path findBoardEntry(const std::string& serialLower);

// The instance id and interface path of a virtual board with these ids.
std::u16string virtualInstanceId(uint16_t vid, uint16_t pid, const std::string& serial);
std::u16string virtualInterfacePath(uint16_t vid, uint16_t pid, const std::string& serial);

}  // namespace varlo::platform
