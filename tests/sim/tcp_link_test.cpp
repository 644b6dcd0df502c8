// Boards served over loopback TCP: the "<serial>.tcp" entries, and the
// library finding, opening and streaming from such boards as from sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "VarloH6W2DllWinXP.h"
#include "hotplug/hotplug_fixture.h"
#include "platform/link/link_socket.h"
#include "sim/board_server.h"
#include "support/board_fixture.h"
#include "support/stream_step.h"
#include "support/temp_dir.h"

namespace varlo {
namespace {

TEST(TcpPortEntryTest, ReadsOnlyAPortOnTheFirstLine) {
  test::TempDir dir;
  struct Case {
    const char* text;
    uint16_t port;
  };
  const Case cases[] = {
      {"40123\n", 40123}, {"1", 1},        {"65535\r\n", 65535}, {"80\nrest", 80}, {"0\n", 0},
      {"65536\n", 0},     {"123456\n", 0}, {" 80\n", 0},         {"8o\n", 0},      {"", 0},
      {"-1\n", 0},
  };
  for (const Case& c : cases) {
    test::writeFile(dir.path() / "A.tcp", c.text);
    EXPECT_EQ(platform::readTcpPortEntry(dir.path() / "A.tcp"), c.port) << '"' << c.text << '"';
  }
  EXPECT_EQ(platform::readTcpPortEntry(dir.path() / "missing.tcp"), 0);
}

class TcpBoardTest : public test::BoardFixture {
 protected:
  void SetUp() override {
    transport_ = sim::Transport::LoopbackTcp;
    BoardFixture::SetUp();
  }
  std::filesystem::path entry(const std::string& serial) const { return server_->directory() / (serial + ".tcp"); }
};

// The entry holds the port the board listens on, on 127.0.0.1; it goes with
// the board.
TEST_F(TcpBoardTest, EntryNamesTheListeningPortAndGoesWithTheBoard) {
  addBoard("T1", "Port_#0001.Hub_#0001");
  ASSERT_EQ(server_->entryOf("T1"), entry("T1"));
  const uint16_t port = platform::readTcpPortEntry(entry("T1"));
  ASSERT_NE(port, 0);
  const std::string text = test::readFile(entry("T1"));
  EXPECT_EQ(text, std::to_string(port) + "\n");
  EXPECT_FALSE(std::filesystem::exists(server_->directory() / "T1.sock"));
  int error = -1;
  EXPECT_TRUE(platform::LinkSocket::connect(entry("T1"), error).valid());
  EXPECT_EQ(error, 0);

  server_->removeBoard("T1");
  EXPECT_FALSE(std::filesystem::exists(entry("T1")));
  EXPECT_TRUE(server_->entryOf("T1").empty());
  // Nothing listens at the port once the board is gone.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// An entry left by a board that is gone is no board, and a new board of that
// serial replaces it; a running board's serial is refused.
TEST_F(TcpBoardTest, StaleEntryIsReplacedAndALiveOneRefused) {
  // A port nothing listens on: bound and closed again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  ::close(fd);
  test::writeFile(entry("S1"), std::to_string(ntohs(addr.sin_port)) + "\n");
  EXPECT_EQ(lookingViewableVarlos(), 0);
  int error = 0;
  EXPECT_FALSE(platform::LinkSocket::connect(entry("S1"), error).valid());
  EXPECT_EQ(error, ECONNREFUSED);

  addBoard("S1", "Port_#0001.Hub_#0001");
  EXPECT_NE(platform::readTcpPortEntry(entry("S1")), ntohs(addr.sin_port));
  EXPECT_EQ(lookingViewableVarlos(), 1);

  sim::BoardServer second(server_->directory(), sim::Transport::LoopbackTcp);
  EXPECT_THROW(second.addBoard({"S1", "Port_#0002.Hub_#0001"}), std::runtime_error);
}

// Discovery lists TCP boards with the ids and location texts of socket
// boards, and a board opened over TCP streams its pictures whole.
TEST_F(TcpBoardTest, BoardsAreFoundOpenedAndStreamPictures) {
  addBoard("TB", "Port_#0004.Hub_#0002");
  addBoard("TA", "Port_#0003.Hub_#0002");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  const VarloWideChar* location = nullptr;
  ASSERT_NE(getVarloBoardInfo(0, &location), nullptr);
  EXPECT_EQ(std::u16string(location), u"port_#0003.hub_#0002");
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  uint16_t version[8] = {};
  EXPECT_EQ(getVarloSWVersion(0, version), 1);
  test::runStreamStep(runtime_.path(), 641, 479, 15);
  test::expectPatternFrames(runtime_.path(), 641, 479, 15, 6);
}

// The board directory watch sees TCP entries come and go.
class TcpHotplugTest : public test::HotplugFixture {
 protected:
  void SetUp() override {
    transport_ = sim::Transport::LoopbackTcp;
    HotplugFixture::SetUp();
  }
};

TEST_F(TcpHotplugTest, EntriesComingAndGoingAreArrivalsAndRemovals) {
  ASSERT_EQ(lookingViewableVarlos(), 0);
  startWatching();
  addBoard("H1", "Port_#0007.Hub_#0001");
  test::expectMessage(test::nextMessage(), VARLO_MSG_BOARD_ARRIVED, 0, 1);
  server_->removeBoard("H1");
  test::expectMessage(test::nextMessage(), VARLO_MSG_BOARD_REMOVED, 0, 0);
}

}  // namespace
}  // namespace varlo
