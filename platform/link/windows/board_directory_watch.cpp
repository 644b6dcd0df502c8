// Virtual boards coming and going on Windows: the board directory listed
// every 200 ms, which works alike on every file system (also on the Linux
// folder of a varlo-boardsim reached under Wine); a look costs one listing.
// An entry that appears and answers DESCRIBE as a board is an arrival; one
// that goes is a removal. An entry made anew between two looks (the board
// went and came back: another port, or a newer file) is both, in that order.
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/board_identity.h"
#include "platform/event.h"
#include "platform/hotplug_source.h"
#include "platform/link_socket.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/virtual_board_backend.h"

namespace varlo::platform {
namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(200);
// How long a new entry may take to answer before it counts as no board.
constexpr auto kAnswerWindow = std::chrono::milliseconds(2000);

std::u16string virtualInterfacePath(uint16_t vid, uint16_t pid, const std::string& serial) {
  return interfacePathOf(instanceIdPrefix(vid, pid) + asciiUpper(toUtf16(serial)));
}

class BoardDirectoryPoll final : public HotplugSource {
 public:
  ~BoardDirectoryPoll() override { stop(); }

  bool start(HotplugSink sink) override {
    dir_ = boardDirectory();
    sink_ = std::move(sink);
    wake_.reset();
    known_ = entries();
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    wake_.set();
    thread_.join();
    sink_ = nullptr;
  }

 private:
  // What tells one making of an entry from the next: the port it holds and
  // when it was written (a board that comes back writes its entry again).
  struct EntryStamp {
    uint16_t port = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const EntryStamp&) const = default;
  };
  using Entries = std::map<std::string, EntryStamp>;

  Entries entries() const {
    Entries found;
    if (!boardDirectoryTrusted(dir_)) return found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      std::string name = entry.path().filename().string();
      if (boardEntrySerial(name).empty()) continue;
      EntryStamp stamp;
      if (entry.path().extension() == kTcpEntrySuffix) stamp.port = readTcpPortEntry(entry.path());
      std::error_code timeError;
      stamp.written = std::filesystem::last_write_time(entry.path(), timeError);
      found.emplace(std::move(name), stamp);
    }
    return found;
  }

  void run() {
    while (!wake_.waitFor(kLookEvery)) {
      Entries now = entries();
      for (const auto& [name, stamp] : known_) {
        auto it = now.find(name);
        if (it == now.end() || !(it->second == stamp)) gone(name);
      }
      for (const auto& [name, stamp] : now) {
        auto it = known_.find(name);
        if (it == known_.end() || !(it->second == stamp)) appeared(name);
      }
      known_ = std::move(now);
    }
  }

  void appeared(const std::string& name) {
    const std::string serial = boardEntrySerial(name);
    const std::filesystem::path entry = dir_ / name;
    BoardDescription d;
    const auto end = std::chrono::steady_clock::now() + kAnswerWindow;
    while (!describeBoard(entry, d)) {
      std::error_code ec;
      if (!std::filesystem::exists(entry, ec)) {
        sink_({HotplugEvent::Kind::Arrival, virtualInterfacePath(kBoardVendorId, kBoardProductId, serial), false});
        return;
      }
      if (wake_.isSet() || std::chrono::steady_clock::now() > end) return;
      if (wake_.waitFor(std::chrono::milliseconds(10))) return;
    }
    if (d.vid != kBoardVendorId || d.pid != kBoardProductId) return;
    if (!d.interfaceClass.empty() && asciiLower(toUtf16(d.interfaceClass)) != kBoardInterfaceClass) return;
    sink_({HotplugEvent::Kind::Arrival, virtualInterfacePath(d.vid, d.pid, serial)});
  }

  void gone(const std::string& name) {
    sink_({HotplugEvent::Kind::Removal, virtualInterfacePath(kBoardVendorId, kBoardProductId, boardEntrySerial(name))});
  }

  std::filesystem::path dir_;
  HotplugSink sink_;
  Event wake_{Event::Reset::Manual};
  Entries known_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HotplugSource> VirtualBoardBackend::makeHotplugSource() {
  return std::make_unique<BoardDirectoryPoll>();
}

}  // namespace varlo::platform
