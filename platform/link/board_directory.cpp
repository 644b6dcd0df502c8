/*
 * Reads the board directory and asks the boards behind its entries to describe themselves.
 * describeBoard connects to an entry and sends one DESCRIBE with tag 1 and no payload.
 * parseDescription fills a BoardDescription from the reply text, and describesBoard checks that
 * description against the board's ids and class. boardEntrySerial turns a file name into a serial,
 * which findBoardEntry matches without case and the virtual ids build paths from.
 */
#include "platform/link/board_directory.h"

#include "platform/link/board_link_protocol.h"
#include "platform/link/link_connection.h"
#include "platform/link/link_socket.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/usb/board_identity.h"
#include "text/number_text.h"

namespace varlo::platform {
namespace {

// Reads one reply on a connection that has no receiver thread (DESCRIBE).
bool simpleExchange(LinkSocket& socket, uint8_t op, LinkReply& reply) {
  uint8_t header[link::kHeaderSize];
  link::encodeHeader({1, op, 0, 0, 0}, header);
  if (!socket.send(header, sizeof header) || !socket.receiveAll(header, sizeof header)) return false;
  link::Header h = link::decodeHeader(header);
  // The reply must carry the request's tag 1, and a length above 65536 is refused before the
  // payload buffer is sized from it.
  if (h.tag != 1 || h.length > 65536) return false;
  reply.status = static_cast<int>(h.status);
  reply.payload.resize(h.length);
  return h.length == 0 || socket.receiveAll(reply.payload.data(), h.length);
}

// At most four digits, so the value fits a 16-bit id. If the scan stops before the end of the
// text, as on a non-digit, the result is false.
bool parseHex(std::string_view text, unsigned& value) {
  if (text.empty() || text.size() > 4) return false;
  const DigitRun run = scanDigits(text, 16);
  value = static_cast<unsigned>(run.value);
  return run.length == text.size();
}

}  // namespace

bool parseDescription(std::string_view text, BoardDescription& out) {
  bool haveVid = false, havePid = false;
  // Lines without '=' and unknown keys are skipped. A repeated key overwrites the earlier value,
  // and fields already set stay in out when a later line fails.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    unsigned number = 0;
    if (key == "vid") {
      if (!parseHex(value, number)) return false;
      out.vid = static_cast<uint16_t>(number), haveVid = true;
    } else if (key == "pid") {
      if (!parseHex(value, number)) return false;
      out.pid = static_cast<uint16_t>(number), havePid = true;
    } else if (key == "serial") {
      out.serial = value;
    } else if (key == "location") {
      out.location = value;
    } else if (key == "class") {
      out.interfaceClass = value;
    } else if (key == "pipes") {
      // A later pipes line replaces the list. Each item is two hex digits, a colon and a type:
      // "81:bulk" gives endpoint 0x81 with PipeType::Bulk.
      out.pipes.clear();
      while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        if (item.size() < 4 || item[2] != ':' || !parseHex(item.substr(0, 2), number)) return false;
        std::string_view type = item.substr(3);
        PipeType t;
        if (type == "bulk") t = PipeType::Bulk;
        else if (type == "interrupt") t = PipeType::Interrupt;
        else if (type == "isochronous") t = PipeType::Isochronous;
        else return false;
        out.pipes.push_back({t, static_cast<uint8_t>(number)});
      }
    }
  }
  // Serial, location, class and pipes may be absent; vid and pid must both appear.
  return haveVid && havePid;
}

bool describeBoard(const std::filesystem::path& socketPath, BoardDescription& out) {
  int error = 0;
  LinkSocket socket = LinkSocket::connect(socketPath, error);
  if (!socket.valid()) return false;
  // A board that does not answer within a second is not listed.
  socket.setReceiveTimeout(std::chrono::seconds(1));
  socket.setSendTimeout(std::chrono::seconds(1));
  LinkReply reply;
  return simpleExchange(socket, link::kDescribe, reply) && reply.status == 0 &&
         parseDescription(std::string_view(reinterpret_cast<const char*>(reply.payload.data()),
                                           reply.payload.size()),
                          out);
}

bool hasBoardClass(const BoardDescription& d) {
  // A description that names no class passes. Otherwise its class is lower-cased in ASCII and
  // compared with kBoardInterfaceClass.
  return d.interfaceClass.empty() || asciiLower(toUtf16(d.interfaceClass)) == kBoardInterfaceClass;
}

bool describesBoard(const BoardDescription& d) {
  return d.vid == kBoardVendorId && d.pid == kBoardProductId && hasBoardClass(d);
}

std::string boardEntrySerial(std::string_view fileName) {
  for (std::string_view suffix : {std::string_view(kSocketEntrySuffix), std::string_view(kTcpEntrySuffix)}) {
    // The name must be longer than the suffix, so a bare ".sock" gives nothing. For example,
    // "abc.sock" gives "abc", while "a b.sock" gives empty, with no try of the other suffix.
    if (fileName.size() <= suffix.size() || !fileName.ends_with(suffix)) continue;
    std::string serial(fileName.substr(0, fileName.size() - suffix.size()));
    return link::validSerial(serial) ? serial : std::string{};
  }
  return {};
}

std::filesystem::path findBoardEntry(const std::string& serialLower) {
  std::filesystem::path dir = boardDirectory();
  // Nothing is searched for an empty serial or an untrusted directory. A directory that cannot be
  // opened gives an empty iteration through ec.
  if (serialLower.empty() || !boardDirectoryTrusted(dir)) return {};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string serial = boardEntrySerial(entry.path().filename().string());
    if (serial.empty()) continue;
    // Only the entry's serial is lower-cased, so serialLower must already be lower-case; the first
    // match wins.
    std::string lower = toUtf8(asciiLower(toUtf16(serial)));
    if (lower == serialLower) return entry.path();
  }
  return {};
}

std::u16string virtualInstanceId(uint16_t vid, uint16_t pid, const std::string& serial) {
  // The serial is upper-cased in ASCII, so serials that differ only in case give one instance id.
  return instanceIdPrefix(vid, pid) + asciiUpper(toUtf16(serial));
}

std::u16string virtualInterfacePath(uint16_t vid, uint16_t pid, const std::string& serial) {
  return interfacePathOf(virtualInstanceId(vid, pid, serial));
}

}  // namespace varlo::platform
