// The platform layer: INI access, texts, events and the identity of boards.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/event.h"
#include "platform/host_notify.h"
#include "platform/link/board_directory.h"
#include "platform/link/virtual_board_backend.h"
#include "platform/locations.h"
#include "platform/module_path.h"
#include "platform/notice.h"
#include "platform/profile.h"
#include "platform/slot_ring.h"
#include "platform/text.h"
#include "platform/usb/posix/libusb_backend.h"
#include "support/board_fixture.h"

namespace varlo::platform {
namespace {

TEST(ProfileFileTest, ReadsWithWindowsRules) {
  test::TempDir dir;
  ProfileFile file(dir.path() / "p.ini");
  // With no file at all, every key gives the default.
  EXPECT_EQ(file.getInt("S", "k", -1), -1);  // no file
  EXPECT_TRUE(file.getSection("S").empty());
  test::writeFile(file.path(),
                  "[Other]\nk=5\n[s]\r\n  Key = 12 \r\n; comment=3\nempty=\nhex=0x1F\nneg=-4\nword=abc\nbare\n");
  struct Case {
    const char* key;
    int expected;
  };
  // An empty value and a commented key give the default, hex is read, and text that is no number
  // gives 0 rather than the default.
  const Case cases[] = {{"KEY", 12}, {"key", 12}, {"empty", -1}, {"hex", 31},
                        {"neg", -4}, {"word", 0}, {"missing", -1}, {"comment", -1}};
  for (const auto& c : cases) EXPECT_EQ(file.getInt("S", c.key, -1), c.expected) << c.key;
  // The section's lines come back trimmed, in file order, without the comment, and a line with no
  // "=" is kept.
  EXPECT_EQ(file.getSection("S"),
            (std::vector<std::string>{"Key = 12", "empty=", "hex=0x1F", "neg=-4", "word=abc", "bare"}));
}

TEST(ProfileFileTest, WritesKeepEveryOtherLine) {
  test::TempDir dir;
  ProfileFile file(dir.path() / "sub" / "p.ini");
  // The missing folder "sub" is made by the first write.
  ASSERT_TRUE(file.writeString("USB-Location", "a", "1"));
  EXPECT_EQ(test::readFile(file.path()), "[USB-Location]\na=1\n");
  ASSERT_TRUE(file.writeString("usb-location", "A", "3"));  // same key, other case
  // Section and key are matched without regard to case, and the line takes the spelling of the new
  // write.
  EXPECT_EQ(test::readFile(file.path()), "[USB-Location]\nA=3\n");
  ASSERT_TRUE(file.writeString("Second", "x", "y"));
  ASSERT_TRUE(file.writeString("USB-Location", "b", "2"));
  // A new key goes at the end of its own section, ahead of any section that follows it.
  EXPECT_EQ(test::readFile(file.path()), "[USB-Location]\nA=3\nb=2\n[Second]\nx=y\n");
  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "sub")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(ProfileFileTest, UnwritablePlaceReportsFailure) {
  // No folder can be made under /proc, so the write must fail rather than report success.
  ProfileFile file("/proc/varlo-no-such-dir/p.ini");
  EXPECT_FALSE(file.writeString("S", "k", "v"));
}

TEST(ProfileFileTest, PortSettingsPathFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string keep = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
  // XDG_CONFIG_HOME comes first; without it the file lies in .config under HOME.
  EXPECT_EQ(portSettingsPath(), std::filesystem::path("/some/where/VarloPortSetting.ini"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/x", 1);
  EXPECT_EQ(portSettingsPath(), std::filesystem::path("/home/x/.config/VarloPortSetting.ini"));
  if (saved) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

TEST(TextTest, Utf16RoundTripAndCase) {
  const std::string text = "Port_#0001 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  std::u16string wide = toUtf16(text);
  // Two-, three- and four-byte UTF-8 sequences all convert, the last one to a surrogate pair, and
  // back unchanged.
  EXPECT_EQ(wide, u"Port_#0001 \u00e9 \u20ac \U0001F600");
  EXPECT_EQ(toUtf8(wide), text);
  // Only ASCII letters change case; backslashes, digits and "&" stay as they are.
  EXPECT_EQ(asciiLower(u"USB\\VID_0525&PID_0021\\ABC"), u"usb\\vid_0525&pid_0021\\abc");
  EXPECT_EQ(asciiUpper(u"usb\\vid_0525"), u"USB\\VID_0525");
  // A byte that is not valid UTF-8 becomes the replacement character.
  EXPECT_EQ(toUtf16("\xFF"), u"\uFFFD");
}

TEST(EventTest, ManualAndAutoReset) {
  Event manual(Event::Reset::Manual);
  EXPECT_FALSE(manual.waitFor(std::chrono::milliseconds(1)));
  manual.set();
  EXPECT_TRUE(manual.waitFor(std::chrono::milliseconds(1)));
  // A manual event stays set through any number of waits until reset.
  EXPECT_TRUE(manual.waitFor(std::chrono::milliseconds(1)));
  manual.reset();
  EXPECT_FALSE(manual.isSet());

  Event automatic(Event::Reset::Auto, true);
  EXPECT_TRUE(automatic.waitFor(std::chrono::milliseconds(1)));
  // An automatic event made set lets one wait through and clears itself.
  EXPECT_FALSE(automatic.waitFor(std::chrono::milliseconds(1)));
  std::thread setter([&] { automatic.set(); });
  // The wait returns once the other thread sets the event, and the event is clear again
  // afterwards.
  automatic.wait();
  setter.join();
  EXPECT_FALSE(automatic.isSet());
}

TEST(LibusbIdentityTest, TextsFromBusAndPortPath) {
  std::vector<uint8_t> ports{2, 3, 1};
  // The instance text is built from vendor and product in hex, the bus, and the port path joined
  // by dots.
  EXPECT_EQ(libusbInstanceId(0x0525, 0x0021, 1, ports), u"USB\\VID_0525&PID_0021\\1&2.3.1");
  EXPECT_EQ(libusbLocation(1, ports), u"Bus_001.Port_2.3.1");
  std::u16string path = libusbInterfacePath(0x0525, 0x0021, 1, ports);
  EXPECT_EQ(path, u"\\\\?\\usb#vid_0525&pid_0021#1&2.3.1#{4d3e71de-e163-48b9-8867-820b3111459c}");
  // The interface path holds the instance key that discovery looks for.
  EXPECT_NE(path.find(u"usb#vid_0525&pid_0021#1&2.3.1"), std::u16string::npos);
  int bus = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(parseLibusbInterfacePath(path, bus, back));
  EXPECT_EQ(bus, 1);
  EXPECT_EQ(back, ports);
  for (const char16_t* other : {u"\\\\?\\usb#vid_0525&pid_0021#serial#{x}", u"\\\\?\\usb#vid_0525&pid_0021#1&#{x}",
                                u"\\\\?\\usb#vid_0525&pid_0021#1&2.300#{x}", u"", u"usb#1&2#"}) {
    EXPECT_FALSE(parseLibusbInterfacePath(other, bus, back)) << toUtf8(other);
  }
  // A path of another form names none of the libusb backend's devices.
  LibusbBackend backend;
  // A path of the serial form is refused with ENOENT before any device is sought.
  EXPECT_EQ(backend.open(u"\\\\?\\usb#vid_0525&pid_0021#serial#{x}").error, ENOENT);
  EXPECT_TRUE(parseLibusbInterfacePath(path, bus, back));
}

TEST(LibusbIdentityTest, NoBoardOnThisBus) {
  LibusbBackend backend;
  std::vector<PresentDevice> devices;
  // The bus is expected to have no such board, so nothing is found and opening a made-up port path
  // fails.
  backend.enumerate(devices);
  EXPECT_TRUE(devices.empty());
  OpenResult opened = backend.open(libusbInterfacePath(0x0525, 0x0021, 1, {9}));
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_NE(opened.error, 0);
}

TEST(VirtualBoardIdentityTest, DescriptionsAndPaths) {
  BoardDescription d;
  // Description lines are key=value; vid is read as hex, and pipes is a comma list of id:type.
  ASSERT_TRUE(parseDescription("vid=0525\npid=0021\nserial=x\nlocation=L\nclass={c}\npipes=81:bulk,02:interrupt\n", d));
  EXPECT_EQ(d.vid, 0x0525);
  EXPECT_EQ(d.location, "L");
  ASSERT_EQ(d.pipes.size(), 2u);
  EXPECT_EQ(d.pipes[1].pipeId, 0x02);
  EXPECT_EQ(d.pipes[1].type, PipeType::Interrupt);
  // A description without vid is refused, as is an unknown pipe type.
  EXPECT_FALSE(parseDescription("pid=0021\n", d));
  EXPECT_FALSE(parseDescription("vid=0525\npid=0021\npipes=81:usb\n", d));
  EXPECT_EQ(serialFromInterfacePath(u"\\\\?\\usb#vid_0525&pid_0021#abc-1#{x}"), "abc-1");
  // The third field of the path is a serial only when it is not of the bus and port form.
  EXPECT_EQ(serialFromInterfacePath(u"\\\\?\\usb#vid_0525&pid_0021#1&2.3#{x}"), "");
}

TEST(ModulePathTest, NamesThisBinary) {
  std::string path = ownModulePath();
  // The module path names the running test binary.
  EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

TEST(LocationsTest, SetLocationsWinOverTheEnvironment) {
  struct Case {
    const char* variable;
    void (*set)(const std::filesystem::path&);
    std::filesystem::path (*read)();
    std::filesystem::path fromEnvironment;
    std::filesystem::path fromSet;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", setConfigDirectory, portSettingsPath, "/from/env/VarloPortSetting.ini",
       "/set/here/VarloPortSetting.ini"},
      {"XDG_RUNTIME_DIR", setBoardDirectory, boardDirectory, "/from/env/varlo-boards", "/set/here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const char* saved = std::getenv(c.variable);
    const std::string keep = saved ? saved : "";
    ::setenv(c.variable, "/from/env", 1);
    EXPECT_EQ(c.read(), c.fromEnvironment);
    c.set("/set/here");
    EXPECT_EQ(c.read(), c.fromSet);
    // Setting an empty path drops the set location, so the environment counts again.
    c.set({});
    EXPECT_EQ(c.read(), c.fromEnvironment);
    if (saved) ::setenv(c.variable, keep.c_str(), 1);
    else ::unsetenv(c.variable);
  }
}

TEST(SlotRingTest, FirstInFirstOutOverSlotsThatStay) {
  SlotRing<int> ring(3);
  EXPECT_EQ(ring.capacity(), 3u);
  EXPECT_TRUE(ring.empty());
  // back() is the free slot to fill before push; its address is kept to show that slots never
  // move.
  int* first = &ring.back();
  for (int value : {10, 11, 12}) {
    ring.back() = value;
    ring.push();
  }
  EXPECT_TRUE(ring.full());
  EXPECT_EQ(ring.front(), 10);
  ring.pop();
  // The slot let go comes round again with its old value, at its old place.
  EXPECT_EQ(&ring.back(), first);
  EXPECT_EQ(ring.back(), 10);
  ring.back() = 13;
  ring.push();
  std::vector<int> order;
  while (!ring.empty()) {
    order.push_back(ring.front());
    ring.pop();
  }
  EXPECT_EQ(order, (std::vector<int>{11, 12, 13}));
  // Filling the back slot without pushing takes nothing in.
  ring.back() = 99;
  EXPECT_EQ(ring.size(), 0u);
  // Asking for no slots still gives one.
  EXPECT_EQ(SlotRing<int>(0).capacity(), 1u);
}

TEST(HostNotifySinkTest, RecordsReachAnOpenDescriptorOnly) {
  EXPECT_FALSE(HostNotifySink::fromHostHandle(nullptr));
  // Null and -1 are refused as handles; a descriptor is passed as an integer cast to a pointer.
  EXPECT_FALSE(HostNotifySink::fromHostHandle(reinterpret_cast<void*>(intptr_t{-1})));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto sink = HostNotifySink::fromHostHandle(reinterpret_cast<void*>(intptr_t{pair[1]}));
  ASSERT_TRUE(sink);
  // Posted from a thread of its own, as the library's notification thread does.
  std::thread([&] { sink->post({0x401, 3, 7}); }).join();
  uint32_t record[4] = {1, 1, 1, 1};
  // The buffer is preset to ones: one record of exactly kHostNoticeRecordSize bytes arrives, and
  // its fourth word is written as zero.
  ASSERT_EQ(::read(pair[0], record, sizeof record), static_cast<ssize_t>(kHostNoticeRecordSize));
  EXPECT_EQ(record[0], 0x401u);
  EXPECT_EQ(record[1], 3u);
  EXPECT_EQ(record[2], 7u);
  EXPECT_EQ(record[3], 0u);
  ::close(pair[0]);
  ::close(pair[1]);
  // Once the descriptor is closed, no sink can be made from it.
  EXPECT_FALSE(HostNotifySink::fromHostHandle(reinterpret_cast<void*>(intptr_t{pair[1]})));
}

TEST(NoticeTest, OneLineOnStandardError) {
  testing::internal::CaptureStderr();
  showNotice("H6W2 image buffer error", "image buffer too short");
  // The title and the text go on one line, joined by a colon.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "H6W2 image buffer error: image buffer too short\n");
}

}  // namespace
}  // namespace varlo::platform
