// Finding boards and numbering their USB ports.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>
#include <sstream>

#include "board/discovery.h"
#include "exports/board_record.h"
#include "exports/board_session.h"
#include "platform/link/virtual_board_backend.h"
#include "platform/text.h"
#include "platform/usb/usb_device.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

class DiscoveryTest : public test::BoardFixture {
 protected:
  int portOf(int index) {
    int port = 0;
    return getActivePortNname(index, &port) ? port : 9999;
  }
};

TEST_F(DiscoveryTest, NoBoardsFound) {
  EXPECT_EQ(lookingViewableVarlos(), 0);
  EXPECT_EQ(VarloCardNumber(), 0);
  EXPECT_FALSE(std::filesystem::exists(portSettingsFile()));
}

TEST_F(DiscoveryTest, EntriesKeysAndPaths) {
  addBoard("abc123", "Port_#0004.Hub_#0002");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  const DeviceEntry& entry = deviceList().at(0);
  EXPECT_EQ(entry.instanceKey, u"usb#vid_0525&pid_0021#abc123");
  EXPECT_EQ(entry.location, u"port_#0004.hub_#0002");
  EXPECT_EQ(entry.devicePath, u"\\\\?\\usb#vid_0525&pid_0021#abc123#{4d3e71de-e163-48b9-8867-820b3111459c}");
  EXPECT_EQ(entry.recordIndex, 0);
  const BoardRecord& record = boardTable().at(0);
  EXPECT_EQ(record.deviceEntry(), &entry);
  EXPECT_EQ(record.info.hardwareType, 16);
  EXPECT_EQ(record.info.linkState, kLinkClosed);
  EXPECT_EQ(record.info.portNumber, 1);
  // The probe learnt the pipes and holds nothing.
  EXPECT_EQ(record.link.pictureInPipe, 0x81);
  EXPECT_EQ(record.link.responseInPipe, 0x82);
  EXPECT_EQ(record.link.commandOutPipe, 0x02);
  EXPECT_EQ(record.link.device, nullptr);
}

TEST_F(DiscoveryTest, OnlyTheBoardsVendorAndProductMatch) {
  server_->addBoard({"OTHER", "Port_#0001.Hub_#0001", 0x0525, 0x0022});
  addBoard("MINE", "Port_#0002.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(deviceList().at(0).instanceKey, u"usb#vid_0525&pid_0021#mine");
}

// The prefix is compared after upper-casing, so a lower-case instance id matches.
class FixedDevices : public platform::UsbBackend {
 public:
  std::vector<platform::PresentDevice> devices;
  void enumerate(std::vector<platform::PresentDevice>& out) override {
    out.insert(out.end(), devices.begin(), devices.end());
  }
  platform::OpenResult open(const std::u16string&) override { return {nullptr, ENODEV}; }
};

TEST_F(DiscoveryTest, DevicePassAndInterfacePassOnTheEnumeration) {
  FixedDevices fixed;
  fixed.devices = {
      {u"usb\\vid_0525&pid_0021\\lower", u"LOC-1", u"\\\\?\\usb#vid_0525&pid_0021#lower#{x}", "SN-1"},
      {u"USB\\VID_0525&PID_0022\\OTHER", u"LOC-2", u"\\\\?\\usb#vid_0525&pid_0022#other#{x}", "SN-2"},
      {u"USB\\VID_0525&PID_0021\\NOPATH", u"LOC-3", u"", ""},
      {u"USB\\VID_0525", u"LOC-4", u"", ""},
  };
  auto saved = platform::usbBackends();
  platform::usbBackends() = {&fixed};
  int count = lookingViewableVarlos();
  platform::usbBackends() = saved;
  ASSERT_EQ(count, 2);
  EXPECT_EQ(deviceList()[0].instanceKey, u"usb#vid_0525&pid_0021#lower");
  EXPECT_EQ(deviceList()[0].location, u"loc-1");
  EXPECT_EQ(deviceList()[0].devicePath, u"\\\\?\\usb#vid_0525&pid_0021#lower#{x}");
  EXPECT_EQ(deviceList()[1].devicePath, u"");
  // The serial as enumeration reported it, kept case and all; unknown stays empty.
  EXPECT_STREQ(getVarloBoardSerial(0), "SN-1");
  EXPECT_STREQ(getVarloBoardSerial(1), "");
  EXPECT_EQ(getVarloBoardSerial(2), nullptr);
  // Neither could be opened: negated port numbers, unavailable.
  EXPECT_EQ(portOf(0), -1);
  EXPECT_EQ(portOf(1), -2);
  EXPECT_EQ(boardTable().at(1).info.linkState, kLinkUnavailable);
}

// Puts the backends in use back as they were.
struct BackendsRestored {
  std::vector<platform::UsbBackend*> saved = platform::usbBackends();
  ~BackendsRestored() { platform::usbBackends() = saved; }
};

// A backend that lists one board and tells which paths it was asked to open.
class OneBoard : public platform::UsbBackend {
 public:
  platform::PresentDevice device;
  std::vector<std::u16string> opened;
  void enumerate(std::vector<platform::PresentDevice>& out) override { out.push_back(device); }
  platform::OpenResult open(const std::u16string& path) override {
    opened.push_back(path);
    return {nullptr, ENODEV};
  }
};

// A real and a virtual board with one serial give the same paths (as on
// Windows): each stays its own backend's, at discovery and on hot-plug.
TEST_F(DiscoveryTest, EachPathBelongsToTheBackendThatListedIt) {
  const std::u16string path = u"\\\\?\\usb#vid_0525&pid_0021#same#{4d3e71de-e163-48b9-8867-820b3111459c}";
  OneBoard real, played;
  real.device = {u"USB\\VID_0525&PID_0021\\SAME", u"REAL-LOC", path, "SAME"};
  played.device = {u"USB\\VID_0525&PID_0021\\SAME", u"PLAYED-LOC", path, "SAME"};
  BackendsRestored restored;
  platform::usbBackends() = {&real, &played};
  ASSERT_EQ(lookingViewableVarlos(), 2);
  EXPECT_EQ(deviceList()[0].backend, &real);
  EXPECT_EQ(deviceList()[1].backend, &played);
  EXPECT_EQ(deviceList()[0].devicePath, path);
  EXPECT_EQ(deviceList()[1].devicePath, path);
  EXPECT_EQ(real.opened, std::vector<std::u16string>{path});
  EXPECT_EQ(played.opened, std::vector<std::u16string>{path});

  // The played board goes: only its record is removed.
  std::optional<HostMessage> message =
      rescanOnDeviceChange({platform::HotplugEvent::Kind::Removal, path, true, &played});
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message, kBoardRemovedMessage);
  EXPECT_EQ(message->wParam, 1);
  EXPECT_EQ(boardTable().at(0).info.linkState, kLinkUnavailable);
  EXPECT_EQ(boardTable().at(1).info.linkState, kLinkRemoved);

  // A backend no longer in use is not asked; nor is none.
  platform::usbBackends() = {&real};
  EXPECT_EQ(platform::openUsbDevice(path, &played).error, ENOENT);
  EXPECT_EQ(platform::openUsbDevice(path, nullptr).error, ENOENT);
  EXPECT_EQ(played.opened.size(), 1u);
  EXPECT_EQ(real.opened.size(), 1u);
}

TEST_F(DiscoveryTest, PortNumbersAreRememberedPerLocation) {
  addBoard("A", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(test::readFile(portSettingsFile()), "[USB-Location]\nport_#0001.hub_#0001=1\n");

  addBoard("B", "Port_#0002.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  EXPECT_EQ(portOf(0), 1);
  EXPECT_EQ(portOf(1), 2);
  // A second discovery gives the same numbers and writes nothing new.
  std::string before = test::readFile(portSettingsFile());
  ASSERT_EQ(lookingViewableVarlos(), 2);
  EXPECT_EQ(portOf(0), 1);
  EXPECT_EQ(portOf(1), 2);
  EXPECT_EQ(test::readFile(portSettingsFile()), before);

  // With the line for 1 removed by hand, a new location gets 1 again.
  test::writeFile(portSettingsFile(), "[USB-Location]\nport_#0002.hub_#0001=2\n");
  addBoard("C", "Port_#0003.Hub_#0001");
  server_->removeBoard("A");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  EXPECT_EQ(portOf(0), 2);
  EXPECT_EQ(portOf(1), 1);
}

TEST_F(DiscoveryTest, AssignPortNumberFromTheSection) {
  struct Case {
    const char* name;
    std::string file;
    int expected;
  };
  std::string all;
  for (int i = 1; i <= 127; ++i) all += "loc" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  const Case cases[] = {
      {"no file", "", 1},
      {"other section only", "[Other]\nx=1\n", 1},
      {"1, 2 and 4 taken", "[USB-Location]\na=1\nb=2\nc=4\n", 3},
      {"200 and -5 mark nothing", "[USB-Location]\na=200\nb=-5\n", 1},
      {"0 is never handed out", "[USB-Location]\na=0\n", 1},
      {"text after a number", "[USB-Location]\na=1abc\nb=x2\n", 2},
      {"a line without '=' does not hide later numbers", "[USB-Location]\na=1\njunk\nb=2\n", 3},
      {"section name and keys ignore case", "[usb-location]\nNEW-LOC=7\n", 7},
      {"all taken", "[USB-Location]\n" + all, -1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(portSettingsFile());
    if (!c.file.empty()) test::writeFile(portSettingsFile(), c.file);
    EXPECT_EQ(assignPortNumber(u"new-loc"), c.expected) << c.name;
    // The number is remembered (unless none was free).
    if (c.expected > 0) {
      EXPECT_EQ(assignPortNumber(u"new-loc"), c.expected) << c.name;
    }
  }
  // Other lines and sections are kept as they were.
  test::writeFile(portSettingsFile(), "[Other]\nkeep=me\n[USB-Location]\na=1\n\n[Tail]\nz=9\n");
  EXPECT_EQ(assignPortNumber(u"b"), 2);
  EXPECT_EQ(test::readFile(portSettingsFile()), "[Other]\nkeep=me\n[USB-Location]\na=1\nb=2\n\n[Tail]\nz=9\n");
}

// Processes that number ports at the same time: every location gets one
// number, the same in every process, and no number is given twice.
TEST(PortNumbersAcrossProcesses, OneNumberPerLocation) {
  test::TempDir config;
  platform::setConfigDirectory(config.path());
  constexpr int kProcesses = 4, kLocations = 24;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string out;
      for (int i = 0; i < kLocations; ++i) {
        // Half the locations are seen by every process, half by this one only.
        std::string location = i % 2 ? "shared-" + std::to_string(i) : "own-" + std::to_string(p) + "-" + std::to_string(i);
        out += location + "=" + std::to_string(assignPortNumber(platform::toUtf16(location))) + "\n";
      }
      test::writeFile(config.path() / ("result" + std::to_string(p)), out);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, std::string> numberOf;
  std::map<std::string, std::string> locationOf;
  for (int p = 0; p < kProcesses; ++p) {
    std::istringstream lines(test::readFile(config.path() / ("result" + std::to_string(p))));
    for (std::string line; std::getline(lines, line);) {
      const std::string location = line.substr(0, line.find('=')), number = line.substr(line.find('=') + 1);
      EXPECT_NE(number, "-1") << location;
      auto [it, fresh] = numberOf.emplace(location, number);
      EXPECT_EQ(it->second, number) << location << " was told two numbers";
      auto [owner, unused] = locationOf.emplace(number, location);
      EXPECT_EQ(owner->second, location) << "number " << number << " given twice";
    }
  }
  EXPECT_EQ(numberOf.size(), size_t(kLocations / 2 + kProcesses * kLocations / 2));
  // The file remembers every location with its number.
  for (const auto& [location, number] : numberOf)
    EXPECT_EQ(std::to_string(assignPortNumber(platform::toUtf16(location))), number) << location;
}

TEST_F(DiscoveryTest, AllPortsTakenAndUnopenable) {
  std::string all = "[USB-Location]\n";
  for (int i = 1; i <= 127; ++i) all += "loc" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  test::writeFile(portSettingsFile(), all);
  addBoard("A", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(portOf(0), -1);
  platform::VirtualBoardBackend other;
  platform::OpenResult held = other.open(deviceList()[0].devicePath);
  ASSERT_NE(held.device, nullptr);
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(portOf(0), 1);
}

TEST_F(DiscoveryTest, UntrustedBoardDirectoryIsIgnored) {
  addBoard("A", "Port_#0001.Hub_#0001");
  std::filesystem::permissions(server_->directory(), std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(lookingViewableVarlos(), 0);
  std::filesystem::permissions(server_->directory(), std::filesystem::perms::group_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(lookingViewableVarlos(), 1);
}

}  // namespace
}  // namespace varlo
