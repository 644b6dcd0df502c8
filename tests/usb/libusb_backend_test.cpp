// The library's exports and exchange routines over libusb, against boards on
// the emulated USB bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <set>

#include "exports/board_record.h"
#include "board/command_protocol.h"
#include "platform/text.h"
#include "support/stream_step.h"
#include "usb/usb_fixture.h"

namespace varlo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using platform::toUtf8;

// Upper bound for each wait that could hang, whether a picture read ending or a close run on
// another thread, so a stuck transfer fails the test instead of blocking it.
constexpr auto kDeadline = std::chrono::seconds(20);

class LibusbBackendTest : public test::UsbFixture {
 protected:
  // Discovers the one board on the bus and opens it.
  BoardRecord& openOnlyBoard() {
    // EXPECT rather than ASSERT because the helper returns a reference. If discovery found
    // nothing, the at(0) below throws and the test fails there.
    EXPECT_EQ(lookingViewableVarlos(), 1);
    EXPECT_EQ(bInitUsbDevice(0, nullptr), 0);
    return boardTable().at(0);
  }

  // Waits until the emulated board holds a transfer that the host submitted.
  static bool waitForPendingTransfer(const test::EmulatedBoard& board) {
    // Polls through test::eventually, which gives up after about 20 seconds. Tests use it so that
    // data queued afterwards reaches a read that is already waiting on the board, not one
    // submitted later.
    return test::eventually([&board] { return board.pendingTransfers() > 0; });
  }

  // One request and its answer: the sub-command that the answer repeats in
  // its first byte, or -1 when the exchange failed.
  static int exchange(uint8_t subCommand) {
    // Sends a one-byte request and returns -1 on any send failure, without reading.
    if (sendCommand(boardTable().at(0).link, kBoardCommand, &subCommand, 1) != 0) return -1;
    const uint8_t* payload = nullptr;
    int length = 0;
    // The length check keeps payload[0] from being read out of an empty answer. A non-zero status
    // or a zero length both give -1.
    if (readResponse(boardTable().at(0).link, kBoardCommand, &payload, &length) != 0 || length < 1) return -1;
    return payload[0];
  }
};

// A read of the picture pipe of board 0 on a thread of its own, waiting until
// the board sends data or the read is ended. One still waiting when a test
// leaves early is ended by closing the board.
class PictureRead {
 public:
  // chunk_ is sized before the thread starts, and the lambda writes into it through this. Because
  // chunk_ is declared before result_, the future is destroyed first and waits for the std::async
  // task, so the buffer outlives the read.
  explicit PictureRead(BoardRecord& record) : chunk_(kChunkBufferSize) {
    // The read goes straight to the platform device on the picture IN pipe, bypassing the
    // library's capture path.
    platform::UsbDevice* device = record.link.device.get();
    result_ = std::async(std::launch::async, [device, this] {
      return device->readPipe(kPictureInPipe, chunk_.data(), static_cast<uint32_t>(chunk_.size()));
    });
  }
  // A std::async future blocks in its destructor until the task ends. A read still pending is
  // therefore ended by closing board 0 here; otherwise leaving the test early would hang.
  ~PictureRead() {
    if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      CloseUsbDevice(0);
  }
  // The running task holds this, so copies or assignments would leave it pointing at the wrong
  // object.
  PictureRead(const PictureRead&) = delete;
  PictureRead& operator=(const PictureRead&) = delete;

  // A zero wait reports timeout only while the read is still blocked. ends() instead waits up to
  // kDeadline. result() may be called only once, since std::future::get consumes the value.
  bool waiting() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; }
  bool ends() const { return result_.wait_for(kDeadline) == std::future_status::ready; }
  platform::TransferResult result() { return result_.get(); }
  const std::vector<uint8_t>& chunk() const { return chunk_; }

 private:
  std::vector<uint8_t> chunk_;
  std::future<platform::TransferResult> result_;
};

// Three boards are plugged, but the one with product 0x0022 is not expected in either list, so
// exactly two entries must come back.
TEST_F(LibusbBackendTest, DiscoveryNamesBoardsByBusAndPortPath) {
  plug({{2, 3}});
  plug({{4}});
  plug({{1}, 0x0022});  // another product of the same maker

  struct Expected {
    std::string instanceId;
    std::string location;
    std::string interfacePath;
    std::string key;
  };
  const std::map<std::string, Expected> expected{
      {"1&2.3",
       {"USB\\VID_0525&PID_0021\\1&2.3", "Bus_001.Port_2.3",
        "\\\\?\\usb#vid_0525&pid_0021#1&2.3#{4d3e71de-e163-48b9-8867-820b3111459c}", "usb#vid_0525&pid_0021#1&2.3"}},
      {"1&4",
       {"USB\\VID_0525&PID_0021\\1&4", "Bus_001.Port_4",
        "\\\\?\\usb#vid_0525&pid_0021#1&4#{4d3e71de-e163-48b9-8867-820b3111459c}", "usb#vid_0525&pid_0021#1&4"}},
  };

  std::vector<platform::PresentDevice> present = platform::enumeratePresentDevices();
  ASSERT_EQ(present.size(), 2u);
  for (const auto& device : present) {
    std::string id = toUtf8(device.instanceId);
    // The key is the text after the last backslash, e.g. USB\VID_0525&PID_0021\1&2.3 gives 1&2.3,
    // so the check does not depend on enumeration order.
    auto it = expected.find(id.substr(id.rfind('\\') + 1));
    ASSERT_NE(it, expected.end()) << id;
    EXPECT_EQ(id, it->second.instanceId);
    EXPECT_EQ(toUtf8(device.location), it->second.location);
    EXPECT_EQ(toUtf8(device.interfacePath), it->second.interfacePath);
  }

  ASSERT_EQ(lookingViewableVarlos(), 2);
  std::map<std::string, int> portByLocation;
  for (int i = 0; i < 2; ++i) {
    BoardRecord& record = boardTable().at(static_cast<size_t>(i));
    const DeviceEntry& entry = *record.deviceEntry();
    std::string key = toUtf8(entry.instanceKey);
    // Here the key is the text after the last '#', e.g. usb#vid_0525&pid_0021#1&2.3 gives 1&2.3.
    auto it = expected.find(key.substr(key.rfind('#') + 1));
    ASSERT_NE(it, expected.end()) << key;
    EXPECT_EQ(key, it->second.key);
    EXPECT_EQ(toUtf8(entry.devicePath), it->second.interfacePath);
    // The library's entry holds the location lowercased, e.g. Bus_001.Port_2.3 becomes
    // bus_001.port_2.3. That lowered form is also what getActivePortNname returns and what the
    // settings file stores.
    std::string lowered = it->second.location;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    EXPECT_EQ(toUtf8(entry.location), lowered);

    // The probe opened the board, read its pipes and let it go again.
    EXPECT_EQ(record.info.linkState, kLinkClosed);
    EXPECT_EQ(record.info.hardwareType, 16);
    EXPECT_EQ(record.link.pictureInPipe, 0x81);
    EXPECT_EQ(record.link.responseInPipe, 0x82);
    EXPECT_EQ(record.link.commandOutPipe, 0x02);

    int port = 0;
    const char16_t* location = getActivePortNname(i, &port);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(toUtf8(location), lowered);
    EXPECT_EQ(port, record.info.portNumber);
    portByLocation[lowered] = port;
  }
  // The two locations share ports 1 and 2 between them in either order, so the ports are compared
  // as a set.
  EXPECT_EQ((std::set<int>{portByLocation["bus_001.port_2.3"], portByLocation["bus_001.port_4"]}),
            (std::set<int>{1, 2}));
  // Each location must be written as location=port under the [USB-Location] section of the
  // fixture's private settings file.
  const std::string settings = test::readFile(portSettingsFile());
  EXPECT_THAT(settings, testing::HasSubstr("[USB-Location]"));
  for (const auto& [location, port] : portByLocation)
    EXPECT_THAT(settings, testing::HasSubstr(location + "=" + std::to_string(port)));

  // The same ports keep their numbers.
  ASSERT_EQ(lookingViewableVarlos(), 2);
  // After a second discovery, each location must map to the port it had in the first one.
  for (int i = 0; i < 2; ++i) {
    int port = 0;
    std::string location = toUtf8(getActivePortNname(i, &port));
    EXPECT_EQ(port, portByLocation[location]) << location;
  }
}

TEST_F(LibusbBackendTest, OpenReadsTheReadyByteAndCloseLetsTheBoardGo) {
  test::EmulatedBoard& board = plug({{2, 3}});
  ASSERT_EQ(lookingViewableVarlos(), 1);
  BoardRecord& record = boardTable().at(0);
  EXPECT_FALSE(board.interfaceClaimed());

  struct Case {
    uint8_t readyByte;
    int result;
    int32_t state;
  };
  // Any non-zero ready byte opens with -22 and kLinkNotReady, yet the interface stays claimed and
  // the workers run. The final 0 shows that a failed open does not stick once the board is closed.
  const Case cases[] = {{0, 0, kLinkReady}, {1, -22, kLinkNotReady}, {0x80, -22, kLinkNotReady}, {0, 0, kLinkReady}};
  for (const auto& c : cases) {
    board.model().setReadyByte(c.readyByte);
    // Seeded with -7 so the check proves bInitUsbDevice wrote the index.
    int index = -7;
    EXPECT_EQ(bInitUsbDevice(0, &index), c.result) << int(c.readyByte);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(record.info.linkState, c.state);
    EXPECT_TRUE(record.workersRunning());
    EXPECT_TRUE(board.interfaceClaimed());

    CloseUsbDevice(0);
    EXPECT_EQ(record.info.linkState, kLinkClosed);
    EXPECT_FALSE(record.workersRunning());
    EXPECT_EQ(record.link.device, nullptr);
    EXPECT_FALSE(board.interfaceClaimed());
  }
}

// A second LibusbBackend holds the board for the length of the inner block. The first open fails
// with -1 and a printed HRESULT; the next returns -9 because the state is now kLinkUnavailable.
TEST_F(LibusbBackendTest, BoardHeldByAnotherHandleCannotBeOpened) {
  plug({{4}});
  ASSERT_EQ(lookingViewableVarlos(), 1);
  BoardRecord& record = boardTable().at(0);
  const int port = record.info.portNumber;
  {
    platform::LibusbBackend other;
    platform::OpenResult held = other.open(record.deviceEntry()->devicePath);
    ASSERT_NE(held.device, nullptr);
    CaptureStderr();
    EXPECT_EQ(bInitUsbDevice(0, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "Failed looking for device, HRESULT 0x80070010\n");  // EBUSY
    EXPECT_EQ(record.info.linkState, kLinkUnavailable);
    EXPECT_EQ(bInitUsbDevice(0, nullptr), -9);

    // Discovery while the board is held: negated port number.
    ASSERT_EQ(lookingViewableVarlos(), 1);
    // While the board is held, discovery records the negated port, and the port comes back
    // positive once the other handle is gone.
    EXPECT_EQ(boardTable().at(0).info.portNumber, -port);
    EXPECT_EQ(boardTable().at(0).info.linkState, kLinkUnavailable);
  }
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(boardTable().at(0).info.portNumber, port);
  EXPECT_EQ(bInitUsbDevice(0, nullptr), 0);
}

TEST_F(LibusbBackendTest, PipesComeFromTheEndpointDescriptors) {
  struct Case {
    const char* pipes;
    int result;
  };
  const Case cases[] = {
      {"81:bulk,82:bulk,02:bulk", 0},
      {"02:bulk,81:bulk,82:bulk", 0},       // the OUT pipe may come first
      {"82:bulk,81:bulk,02:bulk", -3},      // the first bulk IN carries pictures
      {"81:bulk,82:interrupt,02:bulk", -3}, // non-bulk endpoints are skipped
  };
  // Each case plugs a fresh board at port path 2.5 with its own endpoint list, and clears the list
  // and the boards at the end. That way the next discovery sees exactly one board.
  for (const auto& c : cases) {
    test::EmulatedBoard& board = plug({{2, 5}, 0x0021, c.pipes});
    ASSERT_EQ(lookingViewableVarlos(), 1) << c.pipes;
    CaptureStderr();
    EXPECT_EQ(bInitUsbDevice(0, nullptr), c.result) << c.pipes;
    EXPECT_EQ(GetCapturedStderr(), "") << c.pipes;
    // A -3 open must release everything, leaving no device and no claimed interface, and must
    // print nothing.
    if (c.result != 0) {
      EXPECT_EQ(boardTable().at(0).link.device, nullptr) << c.pipes;
      EXPECT_FALSE(board.interfaceClaimed()) << c.pipes;
    }
    CloseUsbDevice(0);
    freeVarlosInfoListQueue();
    boards_.clear();
  }
}

TEST_F(LibusbBackendTest, CommandExchangesTravelThePipes) {
  test::EmulatedBoard& board = plug({{2, 3}});
  BoardRecord& record = openOnlyBoard();
  ASSERT_EQ(record.info.linkState, kLinkReady);

  for (uint8_t sub : {kQueryAppState, kQuerySwVersion, kQueryStepState})
    EXPECT_EQ(exchange(sub), sub);

  // A request of several packets arrives whole and grows the request buffer.
  std::vector<uint8_t> large(600);
  // Byte 0 is set to the query sub-command so the board answers this request like the small ones.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
  large[0] = kQueryAppState;
  ASSERT_EQ(sendCommand(boardTable().at(0).link, kBoardCommand, large.data(), static_cast<int>(large.size())), 0);
  // The request buffer ends 5 bytes longer than the payload, 605 for 600.
  EXPECT_EQ(record.link.requestBuffer.size(), 605u);
  const uint8_t* payload = nullptr;
  int length = 0;
  ASSERT_EQ(readResponse(boardTable().at(0).link, kBoardCommand, &payload, &length), 0);

  // Four frames: the three small exchanges plus the 600-byte one, which must arrive unchanged and
  // unsplit.
  EXPECT_EQ(board.model().frameCount(), 4u);
  std::vector<sim::ReceivedFrame> frames = board.model().recentFrames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].code, kBoardCommand);
  EXPECT_EQ(frames[3].payload, large);
  EXPECT_EQ(board.model().badFrameCount(), 0u);
  // Every response read was announced to the board first.
  EXPECT_EQ(board.model().announceCount(), 4u);

  // Seeded with 0xFF so the check proves queryBoardReady wrote the byte.
  uint8_t ready = 0xFF;
  EXPECT_TRUE(queryBoardReady(boardTable().at(0).link, &ready));
  EXPECT_EQ(ready, 0);
}

TEST_F(LibusbBackendTest, InjectedAnswersGiveTheExchangeResults) {
  test::EmulatedBoard& board = plug({{2, 3}});
  BoardRecord& record = openOnlyBoard();

  auto payloadOf = [](size_t n) {
    std::vector<uint8_t> payload(n);
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(i + 1);
    return payload;
  };
  auto flipped = [](sim::Packets packets) {
    // Toggles the low bit of byte 5 of the first packet. The expected -5 comes from that change
    // alone, since the payload is otherwise a valid 8-byte answer.
    packets[0][5] ^= 0x01;
    return packets;
  };
  struct Case {
    const char* what;
    sim::Packets answer;
    int result;
    size_t length;
  };
  const Case cases[] = {
      {"one packet", sim::BoardModel::responsePackets(kBoardCommand, payloadOf(59)), 0, 59},
      {"four packets", sim::BoardModel::responsePackets(kBoardCommand, payloadOf(200)), 0, 200},
      {"grows the buffer", sim::BoardModel::responsePackets(kBoardCommand, payloadOf(1020)), 0, 1020},
      {"short first packet", {std::vector<uint8_t>(63, 0x7E)}, -1, 0},
      {"bad start byte", {std::vector<uint8_t>(64, 0x7F)}, -2, 0},
      {"other command", sim::BoardModel::responsePackets(kI2cCommand, {0x10}), -3, 0},
      {"flipped bit", flipped(sim::BoardModel::responsePackets(kBoardCommand, payloadOf(8))), -5, 8},
  };
  // Each case injects one raw answer and sends a normal request. The payload and length are
  // compared only for successful reads.
  for (const auto& c : cases) {
    board.model().queueRawAnswer(c.answer);
    const uint8_t query = kQueryAppState;
    ASSERT_EQ(sendCommand(boardTable().at(0).link, kBoardCommand, &query, 1), 0) << c.what;
    const uint8_t* payload = nullptr;
    int length = -1;
    EXPECT_EQ(readResponse(boardTable().at(0).link, kBoardCommand, &payload, &length), c.result) << c.what;
    if (c.result == 0) {
      ASSERT_EQ(length, static_cast<int>(c.length)) << c.what;
      EXPECT_EQ(std::vector<uint8_t>(payload, payload + length), payloadOf(c.length)) << c.what;
    }
  }
  // The response buffer stays at the size reached by the 1020-byte case and is not shrunk
  // afterwards.
  EXPECT_EQ(record.link.responseBuffer.size(), 1088u);
  // Nothing was left over for the next exchange.
  EXPECT_EQ(exchange(kQuerySwVersion), kQuerySwVersion);
}

TEST_F(LibusbBackendTest, StallsAndTimeOutsFailOneTransferOnly) {
  test::EmulatedBoard& board = plug({{2, 3}});
  BoardRecord& record = openOnlyBoard();
  const uint8_t query = kQueryAppState;
  const uint8_t* payload = nullptr;
  int length = 0;

  // A stalled request pipe.
  board.model().setPipeFailing(kCommandOutPipe, true);
  EXPECT_EQ(sendCommand(boardTable().at(0).link, kBoardCommand, &query, 1), -1);
  uint8_t byte = 0;
  // A direct write on the stalled pipe shows the underlying error, EPIPE, behind sendCommand's -1.
  EXPECT_EQ(record.link.device->writePipe(kCommandOutPipe, &byte, 1).error, EPIPE);
  board.model().setPipeFailing(kCommandOutPipe, false);

  // A stalled response pipe keeps the answer for the read after it.
  ASSERT_EQ(sendCommand(boardTable().at(0).link, kBoardCommand, &query, 1), 0);
  // The stall is set after the request is sent, so the board already holds the answer. The later
  // read must still find it.
  board.model().setPipeFailing(kResponseInPipe, true);
  EXPECT_EQ(readResponse(boardTable().at(0).link, kBoardCommand, &payload, &length), -1);
  board.model().setPipeFailing(kResponseInPipe, false);
  ASSERT_EQ(readResponse(boardTable().at(0).link, kBoardCommand, &payload, &length), 0);
  EXPECT_EQ(payload[0], kQueryAppState);

  // A control request the board does not know is stalled.
  platform::SetupPacket unknown{0xC0, 0x55, 0, 0, 1};
  EXPECT_EQ(record.link.device->controlTransfer(unknown, &byte).error, EPIPE);

  // A read that times out is taken back from the board and takes no answer.
  std::vector<uint8_t> packet(64);
  // The read times out and must be withdrawn from the board. Otherwise the answer to the following
  // exchange could land in it.
  platform::TransferResult late = record.link.device->readPipe(kResponseInPipe, packet.data(), 64, 20);
  EXPECT_EQ(late.error, ETIMEDOUT);
  EXPECT_EQ(board.pendingTransfers(), 0u);
  EXPECT_EQ(exchange(kQuerySwVersion), kQuerySwVersion);
}

TEST_F(LibusbBackendTest, PicturesArriveByteForByteWithReadsInFlight) {
  test::EmulatedBoard& board = plug({{2, 3}});
  BoardRecord& record = openOnlyBoard();
  test::TempDir folder;
  test::runStreamStep(folder.path(), 641, 479, 15);
  // The same pattern frames must come through with one read in flight and with sixteen.
  for (unsigned depth : {1u, 16u}) {
    SCOPED_TRACE(depth);
    record.capture->setReadDepth(depth);
    test::expectPatternFrames(folder.path(), 641, 479, 15, 6);
  }
  // Short transfers and a failed read lose nothing.
  board.model().setShortPictureTransfers(5, 512);
  board.model().failNextPictureRead(EPIPE);
  test::expectPatternFrames(folder.path(), 641, 479, 15, 3);
}

TEST_F(LibusbBackendTest, PictureDataReachesTheRead) {
  test::EmulatedBoard& board = plug({{2, 3}});
  BoardRecord& record = openOnlyBoard();
  // Two packets, 1024 bytes of 0x5A then 100 of 0xA5, that a single read must gather as 1124 bytes
  // in order.
  const sim::Packets picture{std::vector<uint8_t>(1024, 0x5A), std::vector<uint8_t>(100, 0xA5)};

  // Data waiting before the read, and data that comes while the read waits.
  for (bool waiting : {false, true}) {
    // On the first pass the data is queued before the read is submitted. On the second it arrives
    // only after the board holds the pending read.
    if (!waiting) board.model().queueInData(kPictureInPipe, picture);
    PictureRead read(record);
    if (waiting) {
      ASSERT_TRUE(waitForPendingTransfer(board));
      board.model().queueInData(kPictureInPipe, picture);
    }
    ASSERT_TRUE(read.ends());
    platform::TransferResult r = read.result();
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.transferred, 1124u);
    const std::vector<uint8_t>& chunk = read.chunk();
    EXPECT_EQ(std::count(chunk.begin(), chunk.begin() + 1024, 0x5A), 1024);
    EXPECT_EQ(std::count(chunk.begin() + 1024, chunk.begin() + 1124, 0xA5), 100);
  }
}

TEST_F(LibusbBackendTest, ExchangesGoOnWhileAPictureReadWaitsAndCloseEndsIt) {
  test::EmulatedBoard& board = plug({{2, 3}});
  BoardRecord& record = openOnlyBoard();
  PictureRead read(record);
  ASSERT_TRUE(waitForPendingTransfer(board));

  // Twenty exchanges and ready queries run on the command pipes while the picture read stays
  // blocked. The read must still be waiting afterwards.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(exchange(kQueryAppState), kQueryAppState) << i;
    uint8_t ready = 0xFF;
    ASSERT_TRUE(queryBoardReady(boardTable().at(0).link, &ready)) << i;
    EXPECT_EQ(ready, 0);
  }
  EXPECT_TRUE(read.waiting());

  // Close runs on its own thread, so a close that hangs on the blocked read fails against
  // kDeadline. The read must end with ECANCELED.
  auto closed = std::async(std::launch::async, [] { CloseUsbDevice(0); });
  ASSERT_EQ(closed.wait_for(kDeadline), std::future_status::ready);
  ASSERT_TRUE(read.ends());
  EXPECT_EQ(read.result().error, ECANCELED);
  EXPECT_EQ(record.info.linkState, kLinkClosed);
  EXPECT_EQ(board.pendingTransfers(), 0u);
  EXPECT_FALSE(board.interfaceClaimed());
}

TEST_F(LibusbBackendTest, UnpluggedBoardFailsPendingAndLaterTransfers) {
  test::EmulatedBoard& board = plug({{2, 3}});
  BoardRecord& record = openOnlyBoard();
  PictureRead read(record);
  ASSERT_TRUE(waitForPendingTransfer(board));

  // Unplugging ends the pending read with ENODEV, and every later send, read and ready query must
  // fail too.
  board.unplug();
  ASSERT_TRUE(read.ends());
  EXPECT_EQ(read.result().error, ENODEV);

  const uint8_t query = kQueryAppState;
  EXPECT_EQ(sendCommand(boardTable().at(0).link, kBoardCommand, &query, 1), -1);
  const uint8_t* payload = nullptr;
  int length = 0;
  EXPECT_EQ(readResponse(boardTable().at(0).link, kBoardCommand, &payload, &length), -1);
  uint8_t ready = 0;
  EXPECT_FALSE(queryBoardReady(boardTable().at(0).link, &ready));

  // Close must still finish and free the device after an unplug, and a fresh discovery then finds
  // no boards.
  auto closed = std::async(std::launch::async, [] { CloseUsbDevice(0); });
  ASSERT_EQ(closed.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(record.workersRunning());
  EXPECT_EQ(record.link.device, nullptr);
  EXPECT_EQ(lookingViewableVarlos(), 0);
}

}  // namespace
}  // namespace varlo
