// Boards plugged in and pulled out while notification runs: the table kept
// right, the host told, and nothing waiting forever on a board that went.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "exports/board_record.h"
#include "hotplug/hotplug_fixture.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::expectMessage;
using test::nextMessage;
constexpr auto kNoHang = std::chrono::seconds(20);

class HotplugTest : public test::HotplugFixture {};

TEST_F(HotplugTest, NewBoardGetsTheNextIndexAndOlderRecordsStay) {
  addBoard("A0", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  const VarloBoardInfo* first = getVarloBoardInfo(0, nullptr);
  startWatching();

  addBoard("C2", "Port_#0007.Hub_#0002");
  VarloNotifyMessage m = nextMessage();
  expectMessage(m, VARLO_MSG_BOARD_ARRIVED, 1, 2);
  VarloNotifyMessage piped = pipeMessage();
  expectMessage(piped, VARLO_MSG_BOARD_ARRIVED, 1, 2);

  EXPECT_EQ(VarloCardNumber(), 2);
  EXPECT_EQ(getVarloBoardInfo(0, nullptr), first);
  int port = 0;
  const char16_t* location = getActivePortNname(1, &port);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(std::u16string(location), u"port_#0007.hub_#0002");
  EXPECT_EQ(port, 2);
  EXPECT_EQ(getVarloBoardInfo(1, nullptr)->linkState, VARLO_LINK_CLOSED);
  EXPECT_EQ(bInitUsbDevice(1, nullptr), 1);
  EXPECT_NE(test::readFile(portSettingsFile()).find("port_#0007.hub_#0002=2"), std::string::npos);
}

TEST_F(HotplugTest, BoardBackAtTheSamePathGetsItsIndexAndPort) {
  struct Case {
    const char* name;
    bool openWhenPulled;
    bool closedBeforeReturn;
  } cases[] = {
      {"closed board", false, false},
      {"open board closed by the host", true, true},
      {"open board left open by the host", true, false},
  };
  addBoard("A0", "Port_#0001.Hub_#0001");
  addBoard("B1", "Port_#0002.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  startWatching();
  const VarloBoardInfo* record = getVarloBoardInfo(1, nullptr);
  const int port = record->portNumber;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.openWhenPulled) {
      ASSERT_EQ(bInitUsbDevice(1, nullptr), 1);
    }
    server_->removeBoard("B1");
    expectMessage(nextMessage(), VARLO_MSG_BOARD_REMOVED, 1, 0);
    EXPECT_EQ(record->linkState, VARLO_LINK_REMOVED);
    EXPECT_EQ(VarloCardNumber(), 2);
    if (c.closedBeforeReturn) CloseUsbDevice(1);

    addBoard("B1", "Port_#0002.Hub_#0001");
    expectMessage(nextMessage(), VARLO_MSG_BOARD_ARRIVED, 1, port);
    EXPECT_EQ(VarloCardNumber(), 2);
    EXPECT_EQ(getVarloBoardInfo(1, nullptr), record);
    EXPECT_EQ(record->linkState, VARLO_LINK_CLOSED);
    EXPECT_FALSE(boardTable().at(1).workersRunning());
    // The board opens anew and answers.
    ASSERT_EQ(bInitUsbDevice(1, nullptr), 1);
    uint16_t version[8] = {};
    EXPECT_EQ(getVarloSWVersion(1, version), 1);
    CloseUsbDevice(1);
    EXPECT_EQ(record->linkState, VARLO_LINK_CLOSED);
  }
}

// A board pulled out and plugged in again faster than its arrival can be
// looked at: every plug-in and every pull is told, in order, on both the
// queue and the pipe, and the record ends as the board ends.
TEST_F(HotplugTest, FlappingBoardIsToldEachArrivalAndRemovalInOrder) {
  constexpr int kFlaps = 10;
  struct Case {
    const char* name;
    bool endsPluggedIn;
  } cases[] = {
      // Starts present: pulled, then plugged in and pulled kFlaps times.
      {"ends pulled out", false},
      // Starts absent: plugged in and pulled kFlaps times, then plugged in.
      {"ends plugged in", true},
  };
  addBoard("A0", "Port_#0001.Hub_#0001");
  addBoard("B1", "Port_#0002.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  const VarloBoardInfo* record = getVarloBoardInfo(1, nullptr);
  const int port = record->portNumber;
  ASSERT_GT(port, 0);
  startWatching();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> expected;
    if (!c.endsPluggedIn) {
      server_->removeBoard("B1");
      expected.push_back(VARLO_MSG_BOARD_REMOVED);
    }
    for (int i = 0; i < kFlaps; ++i) {
      addBoard("B1", "Port_#0002.Hub_#0001");
      server_->removeBoard("B1");
      expected.push_back(VARLO_MSG_BOARD_ARRIVED);
      expected.push_back(VARLO_MSG_BOARD_REMOVED);
    }
    if (c.endsPluggedIn) {
      addBoard("B1", "Port_#0002.Hub_#0001");
      expected.push_back(VARLO_MSG_BOARD_ARRIVED);
    }
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE("message " + std::to_string(n));
      const VarloNotifyMessage queued = nextMessage();
      const VarloNotifyMessage piped = pipeMessage();
      ASSERT_EQ(queued.message, expected[n]);
      EXPECT_EQ(queued.wParam, 1);
      // An arrival whose board went again before the probe carries the
      // negated port number; the last one finds the board that stays.
      if (expected[n] == VARLO_MSG_BOARD_REMOVED)
        EXPECT_EQ(queued.lParam, 0);
      else if (c.endsPluggedIn && n + 1 == expected.size())
        EXPECT_EQ(queued.lParam, port);
      else
        EXPECT_TRUE(queued.lParam == port || queued.lParam == -port) << queued.lParam;
      expectMessage(piped, queued.message, queued.wParam, queued.lParam);
    }
    VarloNotifyMessage extra{};
    EXPECT_EQ(WaitMipiUsbNotifyMessage(&extra, 0), 0) << "message 0x" << std::hex << extra.message;

    EXPECT_EQ(VarloCardNumber(), 2);
    EXPECT_EQ(getVarloBoardInfo(1, nullptr), record);
    EXPECT_EQ(getVarloBoardInfo(0, nullptr)->linkState, VARLO_LINK_CLOSED);
    if (c.endsPluggedIn) {
      EXPECT_EQ(record->linkState, VARLO_LINK_CLOSED);
      EXPECT_EQ(record->portNumber, port);
      ASSERT_EQ(bInitUsbDevice(1, nullptr), 1);
      uint16_t version[8] = {};
      EXPECT_EQ(getVarloSWVersion(1, version), 1);
      CloseUsbDevice(1);
    } else {
      EXPECT_EQ(record->linkState, VARLO_LINK_REMOVED);
      EXPECT_LT(bInitUsbDevice(1, nullptr), 0);
    }
  }
}

class PulledWhileOpenTest : public test::HotplugFixture {
 protected:
  void SetUp() override {
    HotplugFixture::SetUp();
    board_ = &addBoard("B0", "Port_#0001.Hub_#0001");
    ASSERT_EQ(lookingViewableVarlos(), 1);
    ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
    startWatching();
  }
  // After the board went: the record is removed, exports fail, closing works.
  void expectRemovedAndClosable() {
    expectMessage(nextMessage(), VARLO_MSG_BOARD_REMOVED, 0, 0);
    EXPECT_EQ(getVarloBoardInfo(0, nullptr)->linkState, VARLO_LINK_REMOVED);
    EXPECT_EQ(VarloCardNumber(), 1);
    uint16_t version[8];
    auto query = std::async(std::launch::async, [&] { return getVarloSWVersion(0, version); });
    ASSERT_EQ(query.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(query.get(), -1);
    auto closed = std::async(std::launch::async, [] { CloseUsbDevice(0); });
    ASSERT_EQ(closed.wait_for(kNoHang), std::future_status::ready);
    EXPECT_FALSE(boardTable().at(0).workersRunning());
    EXPECT_FALSE(boardTable().at(0).link.isOpen());
    EXPECT_EQ(getVarloBoardInfo(0, nullptr)->linkState, VARLO_LINK_REMOVED);
  }

  sim::BoardModel* board_ = nullptr;
};

TEST_F(PulledWhileOpenTest, ReadBlockedOnThePicturePipeEnds) {
  BoardRecord& record = boardTable().at(0);
  // Reads of the board's own reader are idle; this one waits for data that never comes.
  auto read = std::async(std::launch::async, [&] {
    Bytes buffer(16384);
    return record.link.device->readPipe(0x81, buffer.data(), 16384).error;
  });
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  server_->removeBoard("B0");
  ASSERT_EQ(read.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(read.get(), ENODEV);
  expectRemovedAndClosable();
}

TEST_F(PulledWhileOpenTest, PictureCutOffMidFrameReturns) {
  // 64 KiB announced, 16 KiB sent before the cable goes.
  board_->queueRawAnswer(sim::BoardModel::responsePackets(0xFE, {0, 1, 0, 0, 0}));
  ASSERT_EQ(GrabImageRequest(0, 1, 2, 3, 4), 1);
  board_->queueInData(0x81, {Bytes(16384, 0x5A)});
  Bytes buffer(65536, 0);
  uint8_t status = 0xFF;
  auto picture = std::async(std::launch::async, [&] { return getPicture2Buffer(0, buffer.data(), 65536, &status); });
  CapturePipeline& capture = *boardTable().at(0).capture;
  while (capture.inspect().deliveredBytes < 16384) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->removeBoard("B0");
  ASSERT_EQ(picture.wait_for(kNoHang), std::future_status::ready);
  const int got = picture.get();
  EXPECT_GE(got, 16384);
  EXPECT_LT(got, 65536);
  EXPECT_EQ(buffer[16383], 0x5A);
  expectRemovedAndClosable();
}

TEST_F(HotplugTest, OtherFilesAndOtherDevicesChangeNothing) {
  addBoard("A0", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  startWatching();
  const auto dir = runtime_.path() / "varlo-boards";
  test::writeFile(dir / "notes.txt", "x");
  test::writeFile(dir / "bad.name.sock", "x");
  std::filesystem::remove(dir / "notes.txt");
  server_->addBoard({"P9", "Port_#0009.Hub_#0001", 0x0525, 0x0022});
  server_->removeBoard("P9");
  server_->addBoard({"V8", "Port_#0008.Hub_#0001", 0x1234, 0x0021});
  // A socket that is no board and never answers.
  std::filesystem::create_directory(dir / "Q7.sock");
  // The first message is the one for the board added last: nothing before
  // it was reported or added to the table.
  addBoard("D3", "Port_#0003.Hub_#0001");
  VarloNotifyMessage m = nextMessage();
  expectMessage(m, VARLO_MSG_BOARD_ARRIVED, 1, 2);
  EXPECT_EQ(VarloCardNumber(), 2);
  EXPECT_EQ(getVarloBoardInfo(0, nullptr)->linkState, VARLO_LINK_CLOSED);
}

TEST_F(HotplugTest, StartingTwiceRestartsAndStoppingTwiceReturnsAtOnce) {
  EXPECT_EQ(StopMipiUsbNotifyWin(), 0);  // never started
  VarloNotifyMessage m;
  EXPECT_EQ(WaitMipiUsbNotifyMessage(&m, 0), -1);
  addBoard("A0", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  startWatching();
  startWatching();  // one thread, one gate, one queue
  addBoard("B1", "Port_#0002.Hub_#0001");
  expectMessage(nextMessage(), VARLO_MSG_BOARD_ARRIVED, 1, 2);
  server_->removeBoard("B1");
  // No second arrival from a second watcher comes before the removal.
  expectMessage(nextMessage(), VARLO_MSG_BOARD_REMOVED, 1, 0);
  EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
  EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
  EXPECT_EQ(WaitMipiUsbNotifyMessage(&m, 0), -1);
  expectMessage(pipeMessage(), VARLO_MSG_BOARD_ARRIVED, 1, 2);
  expectMessage(pipeMessage(), VARLO_MSG_BOARD_REMOVED, 1, 0);
  // Stopped: boards that come are not noticed.
  addBoard("C2", "Port_#0003.Hub_#0001");
  EXPECT_EQ(VarloCardNumber(), 2);
  // Started again, with the pipe only: the next board is told there.
  ASSERT_EQ(InitMipiUsbNotifyWin(reinterpret_cast<void*>(static_cast<intptr_t>(pipe_[1])), 0), 1);
  addBoard("D3", "Port_#0004.Hub_#0001");
  VarloNotifyMessage piped{};
  while (::read(pipe_[0], &piped, sizeof piped) != sizeof piped)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  expectMessage(piped, VARLO_MSG_BOARD_ARRIVED, 2, 3);  // C2 was never seen: no port for it
  EXPECT_EQ(WaitMipiUsbNotifyMessage(&m, 0), -1);
  EXPECT_EQ(InitMipiUsbNotifyWin(reinterpret_cast<void*>(intptr_t{-1}), 0), 0);
}

TEST_F(HotplugTest, StoppingLetsExportsHeldAtTheGateThrough) {
  addBoard("A0", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  startWatching();
  // As while a re-scan changes the table.
  resetTableGate();
  auto count = std::async(std::launch::async, [] { return VarloCardNumber(); });
  EXPECT_EQ(count.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
  ASSERT_EQ(count.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(count.get(), 1);
  // Without notification nothing holds exports back.
  resetTableGate();
  EXPECT_EQ(VarloCardNumber(), 1);
  EXPECT_NE(getVarloBoardInfo(0, nullptr), nullptr);
}

TEST_F(HotplugTest, FullHostPipeNeverHoldsTheLibraryUp) {
  addBoard("A0", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  // Fill the pipe, then make its write end blocking as a host may have it.
  char fill[4096] = {};
  while (::write(pipe_[1], fill, sizeof fill) > 0) {
  }
  ASSERT_EQ(::fcntl(pipe_[1], F_SETFL, 0), 0);
  startWatching();
  addBoard("B1", "Port_#0002.Hub_#0001");
  expectMessage(nextMessage(), VARLO_MSG_BOARD_ARRIVED, 1, 2);
  server_->removeBoard("B1");
  expectMessage(nextMessage(), VARLO_MSG_BOARD_REMOVED, 1, 0);
  EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
}

}  // namespace
}  // namespace varlo
