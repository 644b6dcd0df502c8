// The Windows source set of the platform layer, under Wine: files, the INI
// profile through the private-profile functions, the file lock, the link
// socket over loopback TCP, locations, host notices and error codes.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/host_notify.h"
#include "platform/link/link_socket.h"
#include "platform/locations.h"
#include "platform/profile.h"
#include "platform/windows/win_error.h"
#include "windows/loopback_listener.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

// Each instance makes a new directory under the system temp directory and removes it with all its
// contents when destroyed. The name joins the process id and a per-process counter, so parallel
// test processes and several folders in one test never share a directory.
class TempFolder {
 public:
  TempFolder() {
    // Shared by every TempFolder in the process; being atomic, folders created on different
    // threads still get distinct numbers.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("varlo-wintest-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    // This overload throws std::filesystem::filesystem_error if the directory cannot be made,
    // which fails the test at its start.
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal, for example of a file still held open,
    // instead of throwing from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file as raw bytes; binary mode keeps CRLF untranslated, which the exact text
// comparisons rely on. A file that cannot be opened gives an empty string.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream truncates, writes and closes at the end of the statement, so the file is
// complete before the next line opens it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(WindowsFilesTest, OpenModesAndTheirErrors) {
  TempFolder dir;
  int error = 0;
  EXPECT_FALSE(platform::File::open(dir.path() / "missing", platform::File::Access::Read, error).isOpen());
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(platform::File::open(dir.path(), platform::File::Access::Create, error).isOpen());
  EXPECT_EQ(error, EISDIR);

  writeText(dir.path() / "a", "0123456789");
  // CreateNew refuses a file that already exists, here the ten bytes just written.
  EXPECT_FALSE(platform::File::open(dir.path() / "a", platform::File::Access::CreateNew, error).isOpen());
  EXPECT_EQ(error, EEXIST);

  // Update writes from the start and keeps the rest until cut.
  platform::File update = platform::File::open(dir.path() / "a", platform::File::Access::Update, error);
  ASSERT_TRUE(update.isOpen()) << error;
  EXPECT_EQ(update.writeAll("abc", 3), 0);
  EXPECT_EQ(update.close(), 0);
  // The three bytes overwrote positions 0 to 2; the other seven bytes of "0123456789" remain.
  EXPECT_EQ(readText(dir.path() / "a"), "abc3456789");
  update = platform::File::open(dir.path() / "a", platform::File::Access::Update, error);
  EXPECT_EQ(update.writeAll("xy", 2), 0);
  // Truncates at the current position, which is 2 after writing "xy", so only those two bytes are
  // left.
  EXPECT_EQ(update.cutAtPosition(), 0);
  EXPECT_EQ(update.close(), 0);
  EXPECT_EQ(readText(dir.path() / "a"), "xy");

  // Create empties; a stream takes the file over.
  platform::File created = platform::File::open(dir.path() / "a", platform::File::Access::Create, error);
  ASSERT_TRUE(created.isOpen());
  // After the handover the File reports closed, and fclose on the stream is what closes the file.
  std::FILE* stream = created.intoStream(error);
  ASSERT_NE(stream, nullptr) << error;
  EXPECT_FALSE(created.isOpen());
  std::fputs("via stream\n", stream);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(readText(dir.path() / "a"), "via stream\n");

  platform::File reader = platform::File::open(dir.path() / "a", platform::File::Access::Read, error);
  char buffer[64];
  const platform::IoResult r = reader.read(buffer, sizeof buffer);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(std::string(buffer, r.bytes), "via stream\n");
  // A second read at end of file succeeds with zero bytes.
  EXPECT_EQ(reader.read(buffer, sizeof buffer).bytes, 0u);
}

TEST(WindowsFilesTest, StatusIdentityAndReplace) {
  TempFolder dir;
  writeText(dir.path() / "one", "1111");
  writeText(dir.path() / "two", "22");
  auto one = platform::fileStatus(dir.path() / "one");
  auto two = platform::fileStatus(dir.path() / "two");
  auto folder = platform::fileStatus(dir.path());
  ASSERT_TRUE(one && two && folder);
  EXPECT_EQ(one->kind, platform::FileKind::Regular);
  EXPECT_EQ(one->size, 4u);
  EXPECT_EQ(folder->kind, platform::FileKind::Directory);
  EXPECT_FALSE(one->identity == two->identity);
  // The identity depends on the file, not the spelling of its path: "dir/./one" gives the same
  // identity as "dir/one".
  EXPECT_TRUE(one->identity == platform::fileStatus(dir.path() / "." / "one")->identity);
  int error = 0;
  EXPECT_FALSE(platform::fileStatus(dir.path() / "none", &error));
  EXPECT_EQ(error, ENOENT);

  // Replacing takes the old file's place, also when the target exists.
  const auto before = two->identity;
  EXPECT_EQ(platform::replaceFile(dir.path() / "two", dir.path() / "one"), 0);
  EXPECT_EQ(readText(dir.path() / "one"), "22");
  EXPECT_FALSE(fs::exists(dir.path() / "two"));
  EXPECT_TRUE(platform::fileStatus(dir.path() / "one")->identity == before);
  // The source is gone after the first replace, so a second one fails with ENOENT; removal behaves
  // the same way on its second call.
  EXPECT_EQ(platform::replaceFile(dir.path() / "two", dir.path() / "one"), ENOENT);
  EXPECT_EQ(platform::removeFile(dir.path() / "one"), 0);
  EXPECT_EQ(platform::removeFile(dir.path() / "one"), ENOENT);
}

TEST(WindowsProfileTest, ReadsAndWritesWithWindowsRules) {
  TempFolder dir;
  const fs::path ini = dir.path() / "sub" / "p.ini";
  // The "sub" directory does not exist yet. Reads before any write give the default, 42, and an
  // empty section; the first write creates the file.
  platform::ProfileFile file(ini);
  EXPECT_EQ(file.getInt("USB-Location", "a", 42), 42);
  EXPECT_TRUE(file.getSection("USB-Location").empty());
  ASSERT_TRUE(file.writeString("USB-Location", "port_#0001.hub_#0001", "1"));
  // Lines appended by hand to exercise parsing: a comment, a hex value, a value with a leading
  // space, an empty value and a second section.
  writeText(ini, readText(ini) + "; a comment\nHex=0x1F\nneg= -5\nempty=\n[Other]\nkeep=this\n");
  struct Case {
    const char* section;
    const char* key;
    int value;
  };
  // Section and key names match in any case. "0x1F" reads as 31 and " -5" as -5. An empty value
  // gives the default 7, like a missing key, while the non-numeric "this" gives 0.
  const Case cases[] = {
      {"USB-Location", "PORT_#0001.HUB_#0001", 1},
      {"usb-location", "hex", 31},
      {"USB-LOCATION", "neg", -5},
      {"USB-Location", "empty", 7},
      {"USB-Location", "missing", 7},
      {"Other", "KEEP", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(file.getInt(c.section, c.key, 7), c.value) << c.section << " " << c.key;
  // A lower-case section name writes into the existing section rather than adding a second one.
  // The first key keeps the case it was written with.
  ASSERT_TRUE(file.writeString("usb-location", "port_#0002.hub_#0001", "2"));
  const auto lines = file.getSection("USB-Location");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "port_#0001.hub_#0001=1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "port_#0002.hub_#0001=2"), lines.end());
  for (const auto& line : lines) EXPECT_NE(line.front(), ';');
  // Writing into one section leaves the other sections of the file in place.
  EXPECT_NE(readText(ini).find("keep=this"), std::string::npos);
}

TEST(WindowsFileLockTest, SecondHolderWaitsForTheFirst) {
  TempFolder dir;
  // The "new" directory does not exist; the lock must create it on the way.
  const fs::path lockPath = dir.path() / "new" / "x.lock";
  std::atomic<bool> firstHeld{true};
  std::atomic<bool> secondSawFirstHeld{false};
  std::thread second;
  {
    platform::FileLock first(lockPath);
    ASSERT_TRUE(first.locked());
    second = std::thread([&] {
      platform::FileLock lock(lockPath);
      // If this lock were granted while the first was still held, firstHeld would still be true
      // here, and the test would fail.
      secondSawFirstHeld = firstHeld.load() && lock.locked();
    });
    // Gives the second thread time to reach its lock attempt while the first lock is held; without
    // the wait the test could pass without any contention.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Cleared before the closing brace destroys `first`, so a lock granted only after release sees
    // false.
    firstHeld = false;
  }
  second.join();
  EXPECT_FALSE(secondSawFirstHeld) << "the second lock was taken while the first was held";
}

// A listening loopback socket and the entry that names its port.
class TcpListener {
 public:
  // Writes the listener's port number and a newline into the entry file; readTcpPortEntry reads
  // this format back.
  explicit TcpListener(const fs::path& entry) { writeText(entry, std::to_string(listener_.port()) + "\n"); }
  ~TcpListener() {
    if (peer_ != INVALID_SOCKET) ::closesocket(peer_);
  }
  SOCKET accept() { return peer_ = listener_.accept(); }
  uint16_t port() const { return listener_.port(); }

 private:
  LoopbackListener listener_;
  SOCKET peer_ = INVALID_SOCKET;
};

TEST(WindowsLinkSocketTest, ConnectsToTcpEntriesOnly) {
  TempFolder dir;
  int error = 0;
  writeText(dir.path() / "A.sock", "");
  // An entry without the .tcp form is refused with ENOTSUP; a .tcp entry that holds no port number
  // gives ECONNREFUSED.
  EXPECT_FALSE(platform::LinkSocket::connect(dir.path() / "A.sock", error).valid());
  EXPECT_EQ(error, ENOTSUP);
  writeText(dir.path() / "B.tcp", "not a port\n");
  EXPECT_FALSE(platform::LinkSocket::connect(dir.path() / "B.tcp", error).valid());
  EXPECT_EQ(error, ECONNREFUSED);
  uint16_t closedPort = 0;
  { closedPort = TcpListener(dir.path() / "C.tcp").port(); }
  EXPECT_EQ(platform::readTcpPortEntry(dir.path() / "C.tcp"), closedPort);
  EXPECT_FALSE(platform::LinkSocket::connect(dir.path() / "C.tcp", error).valid());
  EXPECT_EQ(error, ECONNREFUSED);
}

// Pieces leave in order; a receive waits no longer than its time-out, and a
// shut-down link ends a waiting receive.
TEST(WindowsLinkSocketTest, SendsPiecesAndReceivesWithATimeOut) {
  TempFolder dir;
  TcpListener board(dir.path() / "D.tcp");
  int error = -1;
  platform::LinkSocket link = platform::LinkSocket::connect(dir.path() / "D.tcp", error);
  ASSERT_TRUE(link.valid()) << error;
  SOCKET peer = board.accept();
  ASSERT_NE(peer, INVALID_SOCKET);

  // The empty middle piece must not end the send: 4 + 0 + 5 bytes arrive as "head-body".
  const platform::SendPiece pieces[] = {{"head", 4}, {"", 0}, {"-body", 5}};
  ASSERT_TRUE(link.send(pieces));
  char got[16] = {};
  int n = 0;
  // TCP may deliver the nine bytes in several chunks; the loop stops at nine or when recv reports
  // an end or an error.
  for (int r; n < 9 && (r = ::recv(peer, got + n, 16 - n, 0)) > 0;) n += r;
  EXPECT_EQ(std::string(got, size_t(n)), "head-body");

  ASSERT_TRUE(link.setReceiveTimeout(std::chrono::milliseconds(100)));
  const auto start = std::chrono::steady_clock::now();
  char buffer[8];
  const platform::IoResult quiet = link.receive(buffer, sizeof buffer);
  EXPECT_EQ(quiet.error, ETIMEDOUT);
  // The five-second bound only guards against a receive that ignores its time-out; it does not
  // measure the 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  ::send(peer, "reply", 5, 0);
  ASSERT_TRUE(link.receiveAll(buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "reply");

  // A zero time-out means no limit: the receive below waits until the peer shuts down, then ends
  // with 0 bytes and no error.
  ASSERT_TRUE(link.setReceiveTimeout(std::chrono::microseconds(0)));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::shutdown(peer, SD_BOTH);
  });
  const platform::IoResult ended = link.receive(buffer, sizeof buffer);
  stopper.join();
  EXPECT_TRUE(ended.ok() && ended.bytes == 0) << ended.error;
}

TEST(WindowsLocationsTest, PortSettingsAtTheDriveRootAndBoardDirectoryFromTheEnvironment) {
  // A root-relative path, so the file lies at the root of the current drive.
  EXPECT_EQ(platform::portSettingsPath(), fs::path(L"\\VarloPortSetting.ini"));
  ::_wputenv_s(L"VARLO_BOARD_DIR", L"C:\\boards-here");
  EXPECT_EQ(platform::boardDirectory(), fs::path(L"C:\\boards-here"));
  ::_wputenv_s(L"VARLO_BOARD_DIR", L"relative");
  // A relative value is not taken as the board directory.
  EXPECT_NE(platform::boardDirectory(), fs::path(L"relative"));
  ::_wputenv_s(L"VARLO_BOARD_DIR", L"");
  TempFolder dir;
  // Only an existing directory passes; a missing path and a regular file are both rejected.
  EXPECT_TRUE(platform::boardDirectoryTrusted(dir.path()));
  EXPECT_FALSE(platform::boardDirectoryTrusted(dir.path() / "missing"));
  writeText(dir.path() / "file", "x");
  EXPECT_FALSE(platform::boardDirectoryTrusted(dir.path() / "file"));
}

TEST(WindowsHostNotifyTest, PostsTheMessageToTheHostWindow) {
  EXPECT_FALSE(platform::HostNotifySink::fromHostHandle(nullptr));
  // A value that is not a window handle gives no sink, and neither does a destroyed window.
  EXPECT_FALSE(platform::HostNotifySink::fromHostHandle(reinterpret_cast<void*>(intptr_t{0x1234})));
  // A message-only window (parent HWND_MESSAGE) receives posted messages without being shown.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto sink = platform::HostNotifySink::fromHostHandle(window);
  ASSERT_TRUE(sink);
  // Each notice is {message, wParam, lParam}. They are posted, not sent, so they wait in the queue
  // in posting order until PeekMessageW takes them.
  sink->post({0x401, 3, 17});
  sink->post({0x402, 3, 0});
  MSG msg{};
  ASSERT_TRUE(::PeekMessageW(&msg, window, 0x401, 0x402, PM_REMOVE));
  EXPECT_EQ(msg.message, 0x401u);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(msg.lParam, 17);
  ASSERT_TRUE(::PeekMessageW(&msg, window, 0x401, 0x402, PM_REMOVE));
  EXPECT_EQ(msg.message, 0x402u);
  EXPECT_EQ(msg.lParam, 0);
  ::DestroyWindow(window);
  EXPECT_FALSE(platform::HostNotifySink::fromHostHandle(window));
}

// A thread message has no window; a thread without a queue gets nothing.
TEST(WindowsHostNotifyTest, PostsTheMessageToTheHostThread) {
  MSG msg{};
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  ASSERT_TRUE(platform::postThreadNotice(::GetCurrentThreadId(), {0x401, 2, 5}));
  // HWND -1: only the messages that came with no window.
  ASSERT_TRUE(::PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0x401, 0x402, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, 0x401u);
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(msg.lParam, 5);

  DWORD queueless = 0;
  // Once joined, this thread has ended and has no queue, so posting to its id fails.
  std::thread other([&] { queueless = ::GetCurrentThreadId(); });
  other.join();  // ended: no queue to post to
  EXPECT_FALSE(platform::postThreadNotice(queueless, {0x402, 2, 0}));
}

TEST(WindowsErrorTest, CodesMapToErrnoValues) {
  struct Case {
    DWORD code;
    int error;
  };
  const Case cases[] = {{ERROR_SUCCESS, 0},          {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_PATH_NOT_FOUND, ENOENT},
                        {ERROR_ACCESS_DENIED, EACCES}, {ERROR_FILE_EXISTS, EEXIST},    {ERROR_DISK_FULL, ENOSPC},
                        {ERROR_OPERATION_ABORTED, ECANCELED}, {ERROR_BROKEN_PIPE, EPIPE}, {12345, EIO}};
  for (const Case& c : cases) EXPECT_EQ(platform::errnoFromWindows(c.code), c.error) << c.code;
  // Winsock codes have their own mapping function.
  EXPECT_EQ(platform::errnoFromWinsock(WSAECONNREFUSED), ECONNREFUSED);
  EXPECT_EQ(platform::errnoFromWinsock(WSAETIMEDOUT), ETIMEDOUT);
}

}  // namespace
}  // namespace varlo
