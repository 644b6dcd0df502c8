#include "platform/link/directory_watch_steps.h"

#include "platform/link/board_directory.h"
#include "platform/usb/board_identity.h"

namespace varlo::platform {

void reportEntryAppeared(const std::filesystem::path& dir, const std::string& name, const HotplugSink& sink,
                         const WatchPause& pause) {
  const std::string serial = boardEntrySerial(name);
  if (serial.empty()) return;
  const std::filesystem::path entry = dir / name;
  BoardDescription d;
  const auto end = std::chrono::steady_clock::now() + kEntryAnswerWindow;
  while (!describeBoard(entry, d)) {
    // Pulled out again before it answered: its removal is coming, and a
    // board of the table must be told arriving before it goes.
    std::error_code ec;
    if (std::filesystem::symlink_status(entry, ec).type() == std::filesystem::file_type::not_found) {
      sink({HotplugEvent::Kind::Arrival, virtualInterfacePath(kBoardVendorId, kBoardProductId, serial), false});
      return;
    }
    if (std::chrono::steady_clock::now() > end || pause(std::chrono::milliseconds(10))) return;
  }
  if (!describesBoard(d)) return;
  sink({HotplugEvent::Kind::Arrival, virtualInterfacePath(d.vid, d.pid, serial)});
}

void reportEntryGone(const std::string& name, const HotplugSink& sink) {
  const std::string serial = boardEntrySerial(name);
  if (serial.empty()) return;
  // Only a board with the board's ids can be in the table; any other
  // entry's path matches no record.
  sink({HotplugEvent::Kind::Removal, virtualInterfacePath(kBoardVendorId, kBoardProductId, serial)});
}

}  // namespace varlo::platform
