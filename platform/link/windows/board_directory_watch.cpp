// Virtual boards coming and going on Windows: the board directory listed
// every 200 ms, which works alike on every file system (also on the Linux
// folder of a varlo-boardsim reached under Wine); a look costs one listing.
// Entries that appear or go are reported by the shared steps of
// platform/link/directory_watch_steps.h. An entry made anew between two
// looks (the board went and came back: another port, or a newer file) is
// both, in that order.
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/event.h"
#include "platform/link/board_directory.h"
#include "platform/link/directory_watch_steps.h"
#include "platform/link/link_socket.h"
#include "platform/link/virtual_board_backend.h"
#include "platform/locations.h"
#include "platform/usb/hotplug_source.h"

namespace varlo::platform {
namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(200);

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
    reportEntryAppeared(dir_, name, sink_,
                        [this](std::chrono::milliseconds pause) { return wake_.isSet() || wake_.waitFor(pause); });
  }

  void gone(const std::string& name) { reportEntryGone(name, sink_); }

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
