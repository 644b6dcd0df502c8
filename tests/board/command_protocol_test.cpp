// Request frames, response reading and the vendor requests, against a
// virtual board whose answers the tests inject.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "board/command_protocol.h"
#include "exports/capture_exports.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameLayout, HeaderPayloadAndChecksum) {
  struct Case {
    const char* name;
    uint8_t code;
    Bytes payload;
    Bytes frame;
  };
  const Case cases[] = {
      {"empty payload", 0xFE, {}, {0x7E, 0xFE, 0x00, 0x00, 0x00}},
      {"one-byte request", 0xFE, {0x09}, {0x7E, 0xFE, 0x00, 0x01, 0x09, 0x0A}},
      {"checksum wraps", 0xFD, {0xFF, 0x02}, {0x7E, 0xFD, 0x00, 0x02, 0xFF, 0x02, 0x03}},
  };
  for (const auto& c : cases) {
    Bytes frame;
    buildFrame(c.code, c.payload.data(), static_cast<uint16_t>(c.payload.size()), frame);
    EXPECT_EQ(frame, c.frame) << c.name;
  }
  // The length bytes are summed too: 0x0102 payload bytes of zero.
  Bytes zeros(0x0102, 0);
  Bytes frame;
  buildFrame(0xFE, zeros.data(), 0x0102, frame);
  ASSERT_EQ(frame.size(), 0x0102u + 5);
  EXPECT_EQ(frame[2], 0x01);
  EXPECT_EQ(frame[3], 0x02);
  EXPECT_EQ(frame.back(), 0x03);
}

class ExchangeTest : public test::OpenBoardFixture {
 protected:
  // A response frame cut into packets of the given sizes (the rest in 64s).
  static sim::Packets packetsOf(const Bytes& frame, std::vector<size_t> sizes = {}) {
    sim::Packets packets;
    size_t pos = 0, i = 0;
    while (pos < frame.size()) {
      size_t n = i < sizes.size() ? sizes[i] : 64;
      n = std::min(n, frame.size() - pos);
      packets.emplace_back(frame.begin() + long(pos), frame.begin() + long(pos + n));
      pos += n, ++i;
    }
    return packets;
  }

  static Bytes responseFrame(uint8_t code, size_t payloadLength, size_t padTo = 64) {
    Bytes payload(payloadLength);
    for (size_t i = 0; i < payloadLength; ++i) payload[i] = uint8_t(i * 7 + 1);
    Bytes frame;
    buildFrame(code, payload.data(), uint16_t(payloadLength), frame);
    if (frame.size() < padTo) frame.resize(padTo, 0);
    return frame;
  }

};

TEST_F(ExchangeTest, RequestReachesTheBoardAndBufferGrowsOnlyPast512Bytes) {
  Bytes payload(600, 0xAB);
  ASSERT_EQ(sendCommand(record_->link, kBoardCommand, payload.data(), 507), 0);
  EXPECT_EQ(record_->link.requestBuffer.size(), 512u);
  ASSERT_EQ(sendCommand(record_->link, kBoardCommand, payload.data(), 600), 0);
  EXPECT_EQ(record_->link.requestBuffer.size(), 605u);
  const uint8_t query = 0x09;
  ASSERT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), 0);

  ASSERT_EQ(board_->frameCount(), 3u);
  auto frames = board_->recentFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].payload, Bytes(507, 0xAB));
  EXPECT_EQ(frames[1].payload, Bytes(600, 0xAB));
  EXPECT_EQ(frames[2].payload, Bytes{0x09});
  EXPECT_EQ(board_->badFrameCount(), 0u);
  EXPECT_EQ(sendCommand(record_->link, kBoardCommand, payload.data(), 65536), -1);
}

TEST_F(ExchangeTest, ReadResponseResults) {
  struct Case {
    const char* name;
    sim::Packets packets;
    int result;
    int length;          // -1: not written
    size_t bufferSize;   // response buffer after the read
  };
  Bytes ok59 = responseFrame(0xFE, 59);
  Bytes ok60 = responseFrame(0xFE, 60);
  Bytes ok1019 = responseFrame(0xFE, 1019);
  Bytes ok1020 = responseFrame(0xFE, 1020);
  Bytes badStart = ok59;
  badStart[0] = 0x7F;
  Bytes otherCode = responseFrame(0xFD, 10);
  Bytes flipped = ok60;
  flipped[30] ^= 0x04;
  sim::Packets emptyLater = packetsOf(ok60);
  emptyLater[1].clear();

  const Case cases[] = {
      {"L=59 fits the first packet", packetsOf(ok59), 0, 59, 1024},
      {"L=60 needs a second read", packetsOf(ok60), 0, 60, 1024},
      {"L=1019 keeps the buffer", packetsOf(ok1019), 0, 1019, 1024},
      {"L=1020 grows the buffer", packetsOf(ok1020), 0, 1020, 1088},
      {"short later packets", packetsOf(ok1020, {64, 10, 33, 1, 64, 5}), 0, 1020, 1088},
      {"first packet of 63 bytes", {Bytes(ok59.begin(), ok59.begin() + 63)}, -1, -1, 1088},
      {"bad start byte", packetsOf(badStart), -2, -1, 1088},
      {"other command code", packetsOf(otherCode), -3, -1, 1088},
      {"later packet empty", emptyLater, -4, 60, 1088},
      {"flipped payload bit", packetsOf(flipped), -5, 60, 1088},
  };
  const uint8_t query = 0x09;
  for (const auto& c : cases) {
    board_->queueRawAnswer(c.packets);
    ASSERT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), 0) << c.name;
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(1);
    int length = -1;
    EXPECT_EQ(readResponse(record_->link, kBoardCommand, &payload, &length), c.result) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(record_->link.responseBuffer.size(), c.bufferSize) << c.name;
    if (c.result == 0) {
      ASSERT_NE(payload, nullptr);
      for (int i = 0; i < length; ++i) ASSERT_EQ(payload[i], uint8_t(i * 7 + 1)) << c.name << " byte " << i;
    } else if (c.result >= -3) {
      EXPECT_EQ(payload, nullptr) << c.name;
    }
  }
}

TEST_F(ExchangeTest, BoardAnswerIsReadAfterAnnouncingTheRead) {
  const uint8_t query = 0x09;
  unsigned before = board_->announceCount();
  ASSERT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), 0);
  const uint8_t* payload = nullptr;
  int length = 0;
  ASSERT_EQ(readResponse(record_->link, kBoardCommand, &payload, &length), 0);
  EXPECT_EQ(board_->announceCount(), before + 1);
  ASSERT_GE(length, 1);
  EXPECT_EQ(payload[0], 0x09);
}

TEST_F(ExchangeTest, VendorRequests) {
  uint8_t ready = 0xEE;
  EXPECT_TRUE(queryBoardReady(record_->link, &ready));
  EXPECT_EQ(ready, 0);
  board_->setReadyByte(3);
  EXPECT_TRUE(queryBoardReady(record_->link, &ready));
  EXPECT_EQ(ready, 3);

  EXPECT_EQ(recoverPictureResponse(0), 1);
  EXPECT_EQ(board_->recoverCount(), 1u);
  EXPECT_EQ(recoverPictureResponse(5), 0);
  EXPECT_EQ(recoverPictureResponse(-1), 0);
}

TEST_F(ExchangeTest, FailingPipesGiveSendAndReadFailures) {
  const uint8_t query = 0x09;
  board_->setPipeFailing(0x02, true);
  EXPECT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), -1);
  board_->setPipeFailing(0x02, false);
  ASSERT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), 0);
  board_->setPipeFailing(0x82, true);
  const uint8_t* payload = nullptr;
  int length = -7;
  EXPECT_EQ(readResponse(record_->link, kBoardCommand, &payload, &length), -1);
  EXPECT_EQ(length, -7);
}

// Posted transfers on the virtual link: they go out with the next transfer
// that waits, and a failure among them ends that transfer with its error.
TEST_F(ExchangeTest, PostedTransfersGoWithTheNextReadAndReportTheirFailures) {
  platform::UsbDevice& device = *record_->link.device;
  Bytes frame;
  const uint8_t query = kQueryAppState;
  buildFrame(kBoardCommand, &query, 1, frame);
  const platform::SetupPacket announce{0x40, 0xB5, 1, 0, 0};

  ASSERT_EQ(device.postWritePipe(0x02, frame.data(), uint32_t(frame.size())), 0);
  ASSERT_EQ(device.postControlTransfer(announce, nullptr), 0);
  Bytes answer(64);
  platform::TransferResult r = device.readPipe(0x82, answer.data(), 64, 5000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 64u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6), (Bytes{0x7E, 0xFE, 0x00, 0x02, 0x09, 0x00}));
  EXPECT_EQ(board_->frameCount(), 1u);
  EXPECT_EQ(board_->announceCount(), 1u);
  EXPECT_EQ(device.takePostedError(), 0);
  // A posted request that needs data from the device cannot be posted.
  EXPECT_EQ(device.postControlTransfer({0xC0, 0x11, 0, 0, 1}, nullptr), EINVAL);

  // The write fails: the read that carried it ends with that error at once,
  // not after its time-out, and its own request is withdrawn.
  board_->setPipeFailing(0x02, true);
  ASSERT_EQ(device.postWritePipe(0x02, frame.data(), uint32_t(frame.size())), 0);
  r = device.readPipe(0x82, answer.data(), 64, 60000);
  EXPECT_EQ(r.error, EPIPE);
  EXPECT_EQ(device.takePostedError(), EPIPE);
  EXPECT_EQ(device.takePostedError(), 0);
  board_->setPipeFailing(0x02, false);
  // The failure was reported once: the next transfers are their own.
  uint8_t ready = 0xFF;
  EXPECT_TRUE(queryBoardReady(record_->link, &ready));
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(device.readPipe(0x82, answer.data(), 64, 50).error, ETIMEDOUT);
}

TEST_F(ExchangeTest, ExchangeCommandOutcomes) {
  const uint8_t query = kQueryAppState;
  const uint8_t* payload = nullptr;
  int length = 0;
  ASSERT_EQ(exchangeCommand(record_->link, kBoardCommand, &query, 1, &payload, &length), 0);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(payload[0], kQueryAppState);

  // The frame cannot be written: not sent, with no answer.
  board_->setPipeFailing(0x02, true);
  EXPECT_EQ(exchangeCommand(record_->link, kBoardCommand, &query, 1, &payload, &length), kCommandNotSent);
  EXPECT_EQ(payload, nullptr);
  board_->setPipeFailing(0x02, false);
  // The answer does not come: the read's failure.
  board_->setPipeFailing(0x82, true);
  EXPECT_EQ(exchangeCommand(record_->link, kBoardCommand, &query, 1, &payload, &length), -1);
  board_->setPipeFailing(0x82, false);
  // A bad answer: its result, and the next exchange is whole again.
  board_->queueRawAnswer(packetsOf(responseFrame(0xFD, 2)));
  EXPECT_EQ(exchangeCommand(record_->link, kBoardCommand, &query, 1, &payload, &length), -3);
  ASSERT_EQ(exchangeCommand(record_->link, kBoardCommand, &query, 1, &payload, &length), 0);
  EXPECT_EQ(payload[0], kQueryAppState);
  EXPECT_EQ(exchangeCommand(record_->link, kBoardCommand, nullptr, 1, &payload, &length), kCommandNotSent);
  EXPECT_EQ(board_->frameCount(), 4u);
}

TEST_F(ExchangeTest, ExchangeWithABoardWhoseLinkHasClosedIsNotSent) {
  // Nothing has read from the link since the board went: the frame is held
  // back and leaves with the response read, whose send fails.
  server_->disconnect("B0");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint8_t query = kQueryAppState;
  const uint8_t* payload = nullptr;
  int length = 0;
  EXPECT_EQ(exchangeCommand(record_->link, kBoardCommand, &query, 1, &payload, &length), kCommandNotSent);
  EXPECT_EQ(payload, nullptr);
  // Later requests fail at once.
  EXPECT_EQ(exchangeCommand(record_->link, kBoardCommand, &query, 1, &payload, &length), kCommandNotSent);
}

}  // namespace
}  // namespace varlo
