// Device-interface notifications of real boards: the message-only window of
// the WinUSB backend's source, sent WM_DEVICECHANGE as Windows sends it.
#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "fake_winusb_board.h"
#include "platform/usb/windows/winusb_backend.h"

namespace varlo {
namespace {

using platform::HotplugEvent;

constexpr wchar_t kWindowClass[] = L"DevQbnH6W2Detect";
const GUID kBoardClass = {0x4d3e71de, 0xe163, 0x48b9, {0x88, 0x67, 0x82, 0x0b, 0x31, 0x11, 0x45, 0x9c}};

// A DEV_BROADCAST_DEVICEINTERFACE_W with its name, as one block of memory.
std::vector<uint64_t> broadcast(DWORD deviceType, const GUID& classGuid, const std::wstring& name) {
  // The size counts the header up to dbcc_name plus the name and its terminating null. For
  // example, a 3-character name adds (3 + 1) * 2 = 8 bytes, since wchar_t is 2 bytes on Windows.
  const size_t bytes = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
  // The block is held as zeroed 8-byte words so that the struct, which holds a GUID, is suitably
  // aligned. The byte count is rounded up: 83 bytes gives 11 words.
  std::vector<uint64_t> storage((bytes + 7) / 8, 0);
  auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
  // dbcc_size keeps the exact byte count, not the rounded size of the storage.
  b->dbcc_size = static_cast<DWORD>(bytes);
  b->dbcc_devicetype = deviceType;
  b->dbcc_classguid = classGuid;
  std::wmemcpy(b->dbcc_name, name.c_str(), name.size() + 1);
  return storage;
}

// Events are gathered under a lock, and taken() empties the list, so each case below sees only
// what its own message produced.
struct Collected {
  std::mutex mutex;
  std::vector<HotplugEvent> events;
  platform::HotplugSink sink() {
    return [this](const HotplugEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    };
  }
  std::vector<HotplugEvent> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

class DeviceNotificationTest : public ::testing::Test {
 protected:
  test::FakeWinUsbBoard board;
  platform::WinUsbBackend backend{&test::FakeWinUsbBoard::api()};
};

TEST_F(DeviceNotificationTest, ArrivalsAndRemovalsOfTheBoardsClassReachTheSink) {
  std::unique_ptr<platform::HotplugSource> source = backend.makeHotplugSource();
  ASSERT_TRUE(source);
  Collected got;
  ASSERT_TRUE(source->start(got.sink()));
  HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
  ASSERT_NE(window, nullptr);

  // The path is given in upper case, but the sink must get all of it lower-cased, including the
  // braced class part.
  const std::wstring path = L"\\\\?\\USB#VID_0525&PID_0021#ABC123#{4D3E71DE-E163-48B9-8867-820B3111459C}";
  const std::u16string lower = u"\\\\?\\usb#vid_0525&pid_0021#abc123#{4d3e71de-e163-48b9-8867-820b3111459c}";
  GUID otherClass = kBoardClass;
  // Flipping one bit of the final byte shows that a match needs the whole GUID to be equal.
  otherClass.Data4[7] ^= 1;  // differs in the last byte only

  struct Case {
    const char* name;
    WPARAM event;
    DWORD deviceType;
    GUID classGuid;
    bool told;
    HotplugEvent::Kind kind;
  };
  // Only interface-type arrivals and remove-completes of the board's class are expected to become
  // events. Another class, another device type, and query-remove or remove-pending all give none.
  const Case cases[] = {
      {"arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kBoardClass, true, HotplugEvent::Kind::Arrival},
      {"removal", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kBoardClass, true,
       HotplugEvent::Kind::Removal},
      {"another class", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, otherClass, false, {}},
      {"a volume", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, kBoardClass, false, {}},
      {"a port", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, kBoardClass, false, {}},
      {"query remove", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, kBoardClass, false, {}},
      {"remove pending", DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, kBoardClass, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> message = broadcast(c.deviceType, c.classGuid, path);
    // Sent, not posted: when it returns the window has handled it.
    ::SendMessageW(window, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(message.data()));
    // SendMessageW has returned, so the events taken here are all that this message produced.
    std::vector<HotplugEvent> events = got.taken();
    if (!c.told) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, c.kind);
    EXPECT_EQ(events[0].interfacePath, lower);
    // Each event carries the backend that made the source, so a listener can tell backends apart.
    EXPECT_EQ(events[0].backend, &backend);
  }
  // Device nodes changing carry no structure.
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(got.taken().empty());

  source->stop();
  // After stop() the source's window is gone. The late message below is sent to a handle that is
  // no longer valid, so nothing reaches the sink.
  EXPECT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr), nullptr);
  std::vector<uint64_t> late = broadcast(DBT_DEVTYP_DEVICEINTERFACE, kBoardClass, path);
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(late.data()));
  EXPECT_TRUE(got.taken().empty());
}

TEST_F(DeviceNotificationTest, TwoSourcesShareTheWindowClassAndRestartAfterStop) {
  std::unique_ptr<platform::HotplugSource> first = backend.makeHotplugSource();
  std::unique_ptr<platform::HotplugSource> second = backend.makeHotplugSource();
  Collected a, b;
  ASSERT_TRUE(first->start(a.sink()));
  // The class is registered already: accepted.
  ASSERT_TRUE(second->start(b.sink()));
  // Passing the first window as childAfter makes the second search return the other window of the
  // same class.
  HWND one = ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
  HWND two = ::FindWindowExW(HWND_MESSAGE, one, kWindowClass, nullptr);
  EXPECT_NE(one, nullptr);
  EXPECT_NE(two, nullptr);
  first->stop();
  second->stop();
  // Once both sources have stopped, no window of the class is left.
  EXPECT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr), nullptr);

  // A stopped source can be started again, and it makes a fresh window.
  ASSERT_TRUE(first->start(a.sink()));
  HWND again = ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
  ASSERT_NE(again, nullptr);
  std::vector<uint64_t> message =
      broadcast(DBT_DEVTYP_DEVICEINTERFACE, kBoardClass, L"\\\\?\\USB#VID_0525&PID_0021#Q1#{x}");
  ::SendMessageW(again, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(message.data()));
  std::vector<HotplugEvent> events = a.taken();
  ASSERT_EQ(events.size(), 1u);
  // The braced part need not be a real GUID; the path is still lower-cased and passed through as
  // it is.
  EXPECT_EQ(events[0].interfacePath, u"\\\\?\\usb#vid_0525&pid_0021#q1#{x}");
  first->stop();
}

}  // namespace
}  // namespace varlo
