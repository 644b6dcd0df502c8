// Virtual boards coming and going on Windows, as the board directory's poll
// sees them: boards that answer DESCRIBE over loopback TCP, entries written,
// rewritten and removed between its looks.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/board_link_protocol.h"
#include "platform/link/virtual_board_backend.h"
#include "platform/locations.h"
#include "platform/usb/board_identity.h"
#include "platform/usb/hotplug_source.h"
#include "windows/loopback_listener.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;
using Kind = platform::HotplugEvent::Kind;

// A board that answers DESCRIBE on a loopback port, one connection at a time.
class DescribingBoard {
 public:
  explicit DescribingBoard(std::string serial) : serial_(std::move(serial)), thread_([this] { serve(); }) {}
  ~DescribingBoard() {
    listener_.close();  // ends the accept
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }

 private:
  void serve() {
    for (;;) {
      SOCKET peer = listener_.accept();
      if (peer == INVALID_SOCKET) return;
      uint8_t header[link::kHeaderSize];
      int got = 0;
      for (int r; got < int(sizeof header) &&
                  (r = ::recv(peer, reinterpret_cast<char*>(header) + got, int(sizeof header) - got, 0)) > 0;)
        got += r;
      if (got == int(sizeof header)) {
        char text[128];
        const int n = std::snprintf(text, sizeof text, "vid=%04x\npid=%04x\nserial=%s\n", platform::kBoardVendorId,
                                    platform::kBoardProductId, serial_.c_str());
        link::Header h = link::decodeHeader(header);
        h.status = 0;
        h.length = uint32_t(n);
        link::encodeHeader(h, header);
        ::send(peer, reinterpret_cast<const char*>(header), sizeof header, 0);
        ::send(peer, text, n, 0);
      }
      ::closesocket(peer);
    }
  }

  std::string serial_;
  LoopbackListener listener_;
  std::thread thread_;
};

// The events a source hands on, waited for.
class EventLog {
 public:
  platform::HotplugSink sink() {
    return [this](const platform::HotplugEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }
  // The first `count` events, waiting up to 10 s for them.
  std::vector<platform::HotplugEvent> await(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::HotplugEvent> events_;
};

void writePort(const fs::path& entry, uint16_t port) {
  // Written beside it and renamed into place, as varlo-boardsim does.
  fs::path temp = entry;
  temp += ".new";
  std::ofstream(temp, std::ios::binary) << port << "\n";
  fs::rename(temp, entry);
}

// A board's path as discovery builds it: lower-cased, from its serial.
std::u16string pathOf(std::u16string_view serialUpper) {
  std::u16string path = platform::interfacePathOf(
      platform::instanceIdPrefix(platform::kBoardVendorId, platform::kBoardProductId) + std::u16string(serialUpper));
  for (auto& c : path)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return path;
}

// A board that goes and comes back between two looks of the poll (its entry
// rewritten with the port of the new board) is told as a removal and then an
// arrival, as if the looks had seen it gone; later a plain removal and a new
// board.
TEST(BoardDirectoryPollTest, ABoardBackBetweenTwoLooksIsToldGoneAndBack) {
  fs::path dir = fs::temp_directory_path() / "varlo-poll-";
  dir += std::to_string(::GetCurrentProcessId());
  fs::remove_all(dir);
  fs::create_directories(dir);
  platform::setBoardDirectory(dir);

  DescribingBoard first("A1");
  writePort(dir / "A1.tcp", first.port());
  platform::VirtualBoardBackend backend;
  auto source = backend.makeHotplugSource();
  ASSERT_TRUE(source);
  EventLog log;
  ASSERT_TRUE(source->start(log.sink()));

  {
    DescribingBoard again("A1");
    writePort(dir / "A1.tcp", again.port());
    auto events = log.await(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Removal);
    EXPECT_EQ(events[0].interfacePath, pathOf(u"A1"));
    EXPECT_EQ(events[1].kind, Kind::Arrival);
    EXPECT_EQ(events[1].interfacePath, pathOf(u"A1"));
    EXPECT_TRUE(events[1].identified);

    fs::remove(dir / "A1.tcp");
    events = log.await(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].kind, Kind::Removal);
  }
  DescribingBoard other("B2");
  writePort(dir / "B2.tcp", other.port());
  auto events = log.await(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].kind, Kind::Arrival);
  EXPECT_EQ(events[3].interfacePath, pathOf(u"B2"));

  // Nothing more while nothing changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(log.await(4).size(), 4u);
  source->stop();
  platform::setBoardDirectory({});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varlo
