/*
 * Lists and opens virtual boards from the board directory. enumerate reads the directory only when
 * it is trusted, keeps the entries that name a serial, and describes each serial once, building a
 * device entry whose interface path carries that serial. open goes the other way:
 * serialFromInterfacePath takes the serial back out and the board's entry is connected. A DESCRIBE
 * request and then an OPEN request, each allowed 5000 ms, come before the connection is handed to
 * a VirtualBoardDevice with the described pipes.
 */
#include "platform/link/virtual_board_backend.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/link/board_directory.h"
#include "platform/link/board_link_protocol.h"
#include "platform/link/link_connection.h"
#include "platform/link/link_socket.h"
#include "platform/link/virtual_board_device.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/usb/board_identity.h"

namespace varlo::platform {

std::string serialFromInterfacePath(const std::u16string& interfacePath) {
  // \\?\usb#vid_xxxx&pid_xxxx#<serial>#{class}
  std::string serial = toUtf8(interfacePathKey(interfacePath));
  return link::validSerial(serial) ? serial : std::string{};
}

void VirtualBoardBackend::enumerate(std::vector<PresentDevice>& out) {
  std::filesystem::path dir = boardDirectory();
  if (!boardDirectoryTrusted(dir)) return;
  std::error_code ec;
  std::vector<std::filesystem::path> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (!boardEntrySerial(entry.path().filename().string()).empty()) sockets.push_back(entry.path());
  // Sorting by name puts a serial's entries together, with "x.sock" before "x.tcp", so the socket
  // entry is described first.
  std::sort(sockets.begin(), sockets.end());
  std::vector<std::string> listed;  // a serial with two entries is one board
  for (const auto& socket : sockets) {
    const std::string serial = boardEntrySerial(socket.filename().string());
    if (std::find(listed.begin(), listed.end(), serial) != listed.end()) continue;
    BoardDescription d;
    if (!describeBoard(socket, d)) continue;
    if (!hasBoardClass(d)) continue;
    // A serial is marked as listed only once it has been described, so when its first entry fails,
    // its other entry is still tried.
    listed.push_back(serial);
    std::u16string instance = virtualInstanceId(d.vid, d.pid, serial);
    out.push_back({instance, toUtf16(d.location), interfacePathOf(instance), serial});
  }
}

OpenResult VirtualBoardBackend::open(const std::u16string& interfacePath) {
  std::filesystem::path socket = findBoardEntry(serialFromInterfacePath(interfacePath));
  if (socket.empty()) return {nullptr, ENOENT};
  int error = 0;
  LinkSocket link = LinkSocket::connect(socket, error);
  // ECONNREFUSED, which includes a .tcp entry without a port, means no board answers there; it is
  // reported as ENODEV.
  if (!link.valid()) return {nullptr, error == ECONNREFUSED ? ENODEV : error};
  auto connection = std::make_unique<LinkConnection>(std::move(link));
  LinkReply describe = connection->request(link::kDescribe, 0, nullptr, 0, 5000);
  BoardDescription d;
  if (describe.status) return {nullptr, describe.status};
  if (!parseDescription(std::string_view(reinterpret_cast<const char*>(describe.payload.data()),
                                         describe.payload.size()),
                        d))
    return {nullptr, EPROTO};
  LinkReply r = connection->request(link::kOpen, 0, nullptr, 0, 5000);
  if (r.status) return {nullptr, r.status};
  return {std::make_unique<VirtualBoardDevice>(std::move(connection), std::move(d.pipes)), 0};
}

}  // namespace varlo::platform
