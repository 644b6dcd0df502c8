// Opening and closing boards, and reading the board table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "exports/board_record.h"
#include "exports/board_session.h"
#include "platform/link/virtual_board_backend.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class ConnectionTest : public test::BoardFixture {};

// With no records, every reader gets an index out of range: it returns null and leaves the
// caller's outputs alone, and closing index 0 or -1 does nothing.
TEST_F(ConnectionTest, EmptyTableGivesBadIndexResults) {
  freeVarlosInfoListQueue();
  EXPECT_EQ(VarloCardNumber(), 0);
  const char16_t* location = u"untouched";
  int port = 77;
  EXPECT_EQ(getVarloBoardInfo(0, &location), nullptr);
  EXPECT_EQ(getActivePortNname(0, &port), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(location), reinterpret_cast<const char*>(u"untouched"));
  EXPECT_EQ(port, 77);
  CloseUsbDevice(0);
  CloseUsbDevice(-1);
}

TEST_F(ConnectionTest, BadIndexPrintsMessageAndGivesMinus8) {
  addBoard("A", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  // With one board, both -1 and 1 are out of range. Each gives -8 and the message on stderr, and
  // `out` is not written.
  for (int index : {-1, 1}) {
    int out = 42;
    CaptureStderr();
    EXPECT_EQ(bInitUsbDevice(index, &out), -8);
    EXPECT_EQ(GetCapturedStderr(), "Device not connected or driver not installed\n");
    EXPECT_EQ(out, 42);
  }
}

TEST_F(ConnectionTest, OpenReadyBoardAndCloseTwice) {
  addBoard("A", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  BoardRecord& record = boardTable().at(0);
  int out = -5;
  EXPECT_EQ(bInitUsbDevice(0, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(record.info.linkState, kLinkReady);
  EXPECT_TRUE(record.capture->inspect().readerRunning);
  EXPECT_TRUE(record.capture->inspect().writerRunning);
  EXPECT_NE(record.capture->inspect().readerThreadId, 0u);
  EXPECT_NE(record.capture->inspect().writerThreadId, 0u);
  // These are the sizes a fresh open sets up. The exchange tests rely on the 512-byte request
  // buffer, which grows only for larger frames.
  EXPECT_EQ(record.link.requestBuffer.size(), 512u);
  EXPECT_EQ(record.link.responseBuffer.size(), 1024u);
  EXPECT_EQ(record.capture->inspect().chunkBufferSize, 16384u);
  EXPECT_EQ(record.link.pictureInPipe, 0x81);
  EXPECT_EQ(record.link.responseInPipe, 0x82);
  EXPECT_EQ(record.link.commandOutPipe, 0x02);

  // Opening an open board makes no second set of workers.
  uint32_t reader = record.capture->inspect().readerThreadId;
  // A null output pointer is accepted, and a second open of a ready board returns 0 with the same
  // reader thread.
  EXPECT_EQ(bInitUsbDevice(0, nullptr), 0);
  EXPECT_EQ(record.capture->inspect().readerThreadId, reader);

  CloseUsbDevice(0);
  EXPECT_EQ(record.info.linkState, kLinkClosed);
  EXPECT_FALSE(record.workersRunning());
  EXPECT_EQ(record.link.device, nullptr);
  EXPECT_TRUE(record.link.requestBuffer.empty());
  EXPECT_EQ(record.capture, nullptr);
  // Closing again changes nothing, and the port and pipe numbers learnt at discovery survive the
  // close.
  CloseUsbDevice(0);
  EXPECT_EQ(record.info.linkState, kLinkClosed);
  EXPECT_EQ(record.info.portNumber, 1);
  EXPECT_EQ(record.link.pictureInPipe, 0x81);

  // And it opens again.
  EXPECT_EQ(bInitUsbDevice(0, nullptr), 0);
}

TEST_F(ConnectionTest, NotReadyBoardStaysOpenUntilClosed) {
  sim::BoardModel& board = addBoard("A", "Port_#0001.Hub_#0001");
  board.setReadyByte(1);
  ASSERT_EQ(lookingViewableVarlos(), 1);
  BoardRecord& record = boardTable().at(0);
  int out = -5;
  // A nonzero ready byte gives -22, but the link stays open in the not-ready state with its
  // workers running; `out` is still set to 0.
  EXPECT_EQ(bInitUsbDevice(0, &out), -22);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(record.info.linkState, kLinkNotReady);
  EXPECT_TRUE(record.workersRunning());
  // Still not ready: again -22, with the same workers.
  uint32_t reader = record.capture->inspect().readerThreadId;
  EXPECT_EQ(bInitUsbDevice(0, nullptr), -22);
  EXPECT_EQ(record.capture->inspect().readerThreadId, reader);
  board.setReadyByte(0);
  EXPECT_EQ(bInitUsbDevice(0, nullptr), 0);
  EXPECT_EQ(record.info.linkState, kLinkReady);
  CloseUsbDevice(0);
  EXPECT_EQ(record.info.linkState, kLinkClosed);
  EXPECT_FALSE(record.workersRunning());
}

// The board is held by a second backend. The first open gives -1, with a code from
// resultCodeFromError(EBUSY) = 0x80070000 | 16 = 0x80070010, and marks the record unavailable.
// After that, opens give -9 until lookingViewableVarlos probes the board again.
TEST_F(ConnectionTest, BoardHeldByAnotherProcessGivesMinus1ThenMinus9) {
  addBoard("A", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  BoardRecord& record = boardTable().at(0);
  {
    platform::VirtualBoardBackend other;
    platform::OpenResult held = other.open(record.deviceEntry()->devicePath);
    ASSERT_NE(held.device, nullptr);
    CaptureStderr();
    EXPECT_EQ(bInitUsbDevice(0, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "Failed looking for device, HRESULT 0x80070010\n");  // EBUSY
    EXPECT_EQ(record.info.linkState, kLinkUnavailable);
    EXPECT_FALSE(record.workersRunning());
    EXPECT_EQ(bInitUsbDevice(0, nullptr), -9);
  }
  // Still -9 after the other holder let go, until the board is probed again.
  EXPECT_EQ(bInitUsbDevice(0, nullptr), -9);
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(bInitUsbDevice(0, nullptr), 0);
}

// A board held during discovery is reported with its port number negated (port 1 becomes -1) and
// as unavailable, so opening it gives -9 at once.
TEST_F(ConnectionTest, HeldAtDiscoveryGivesNegatedPortAndMinus9) {
  addBoard("A", "Port_#0001.Hub_#0001");
  platform::VirtualBoardBackend other;
  ASSERT_EQ(lookingViewableVarlos(), 1);
  platform::OpenResult held = other.open(boardTable().at(0).deviceEntry()->devicePath);
  ASSERT_NE(held.device, nullptr);
  ASSERT_EQ(lookingViewableVarlos(), 1);
  int port = 0;
  getActivePortNname(0, &port);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(getVarloBoardInfo(0, nullptr)->linkState, VARLO_LINK_UNAVAILABLE);
  EXPECT_EQ(bInitUsbDevice(0, nullptr), -9);
}

TEST_F(ConnectionTest, WrongPipesGiveMinus3ThenMinus9) {
  struct Case {
    const char* pipes;
    int result;
  };
  const Case cases[] = {
      {"81:bulk,83:bulk,02:bulk", -3},
      {"82:bulk,81:bulk,02:bulk", -3},           // picture pipe is the first bulk IN
      {"81:bulk,82:interrupt,02:bulk", -3},      // non-bulk pipes are skipped
      {"81:bulk,82:bulk,02:bulk,04:interrupt", 0},
      {"81:bulk,84:bulk,82:bulk,02:bulk", 0},    // the last later IN wins
  };
  // Each round adds board "P" to an empty table and removes it at the end, so index 0 is always
  // this case's board.
  for (const auto& c : cases) {
    sim::BoardModel& board = addBoard("P", "Port_#0009.Hub_#0001");
    ASSERT_TRUE(board.setPipes(c.pipes));
    ASSERT_EQ(lookingViewableVarlos(), 1);
    CaptureStderr();
    EXPECT_EQ(bInitUsbDevice(0, nullptr), c.result) << c.pipes;
    EXPECT_EQ(GetCapturedStderr(), "") << c.pipes;
    // A rejected pipe layout prints nothing, drops the device and marks the record unavailable, so
    // the next open gives -9.
    if (c.result == -3) {
      EXPECT_EQ(boardTable().at(0).info.linkState, kLinkUnavailable);
      EXPECT_EQ(boardTable().at(0).link.device, nullptr);
      EXPECT_EQ(bInitUsbDevice(0, nullptr), -9) << c.pipes;
    }
    CloseUsbDevice(0);
    freeVarlosInfoListQueue();
    server_->removeBoard("P");
  }
}

TEST_F(ConnectionTest, DiscardingTheTableClosesBoardsLeftOpen) {
  addBoard("A", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  // A new discovery finds the board free again: the old record let it go.
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(boardTable().at(0).info.linkState, kLinkClosed);
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  freeVarlosInfoListQueue();
  EXPECT_EQ(VarloCardNumber(), 0);
  platform::VirtualBoardBackend other;
  EXPECT_NE(other.open(u"\\\\?\\usb#vid_0525&pid_0021#a#{4d3e71de-e163-48b9-8867-820b3111459c}").device, nullptr);
}

// A hand-made record with an empty interface path fails to open with -1. getVarloBoardOpenFailure
// then reports the reason, and a bad index for index 1.
TEST_F(ConnectionTest, BoardWithoutInterfacePathCannotBeOpened) {
  // A record whose device entry found no interface.
  deviceList().push_back({u"usb#vid_0525&pid_0021#gone", u"port_#0005.hub_#0001", u"", "", 0});
  BoardRecord& record = boardTable().append();
  record.info.deviceEntry = &deviceList().back();
  CaptureStderr();
  EXPECT_EQ(bInitUsbDevice(0, nullptr), -1);
  EXPECT_THAT(GetCapturedStderr(), testing::StartsWith("Failed looking for device, HRESULT 0x8007"));
  // The host learns why in words it can show.
  EXPECT_EQ(getVarloBoardOpenFailure(0), VARLO_OPEN_FAILURE_GONE);
  EXPECT_EQ(getVarloBoardOpenFailure(1), VARLO_BAD_BOARD_INDEX);
}

TEST_F(ConnectionTest, TableReadersAndRecordHead) {
  addBoard("A", "Port_#0001.Hub_#0001");
  addBoard("B", "Port_#0002.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  EXPECT_EQ(VarloCardNumber(), 2);

  const char16_t* location = nullptr;
  const VarloBoardInfo* info = getVarloBoardInfo(1, &location);
  ASSERT_NE(info, nullptr);
  // The returned pointer is the record's own info, and the location comes back lower-cased as
  // discovery stored it.
  EXPECT_EQ(info, &boardTable().at(1).info);
  EXPECT_EQ(std::u16string(location), u"port_#0002.hub_#0001");
  EXPECT_EQ(info->portNumber, 2);
  EXPECT_EQ(info->hardwareType, 16);
  EXPECT_EQ(info->linkState, VARLO_LINK_CLOSED);
  EXPECT_EQ(info->deviceEntry, static_cast<const void*>(&deviceList()[1]));
  EXPECT_EQ(getVarloBoardInfo(1, nullptr), info);

  int port = 0;
  EXPECT_EQ(getActivePortNname(1, &port), location);
  EXPECT_EQ(port, 2);
  EXPECT_EQ(getActivePortNname(0, nullptr), getVarloBoardInfo(0, nullptr) ? deviceList()[0].location.c_str() : nullptr);
}

// Appending 301 records never moves earlier ones, so references such as `first` stay valid as the
// table grows.
TEST(BoardTableLayout, RecordHeadAndStableAddresses) {
  BoardTable table;
  BoardRecord& first = table.append();
  EXPECT_EQ(first.info.portNumber, 0);
  EXPECT_EQ(first.info.linkState, kLinkClosed);
  EXPECT_EQ(first.info.deviceEntry, nullptr);

  std::vector<BoardRecord*> addresses{&first};
  for (int i = 0; i < 300; ++i) addresses.push_back(&table.append());
  for (size_t i = 0; i < addresses.size(); ++i) ASSERT_EQ(addresses[i], &table.at(i));
}

TEST(ResultCode, ConversionOfErrorCodes) {
  // Positive codes keep their low 16 bits and gain 0x80070000 (0x12345 gives 0x80072345); zero
  // stays 0, and a negative value passes through as its unsigned bit pattern.
  EXPECT_EQ(resultCodeFromError(2), 0x80070002u);
  EXPECT_EQ(resultCodeFromError(0x12345), 0x80072345u);
  EXPECT_EQ(resultCodeFromError(0), 0u);
  EXPECT_EQ(resultCodeFromError(-5), static_cast<uint32_t>(-5));
}

}  // namespace
}  // namespace varlo
