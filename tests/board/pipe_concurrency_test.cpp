// A read blocked on the picture pipe must hold up neither command exchanges
// nor closing, and a board that goes away must fail transfers, not hang them.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "board/command_protocol.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

class PipeConcurrencyTest : public test::OpenBoardFixture {
 protected:
  // A picture read that waits for data the board never sends.
  std::future<platform::TransferResult> blockedPictureRead() {
    // The thread takes a plain pointer to the device, while record_ keeps ownership of it.
    platform::UsbDevice* device = record_->link.device.get();
    auto started = std::make_shared<std::promise<void>>();
    auto result = std::async(std::launch::async, [device, started] {
      std::vector<uint8_t> chunk(16384);
      // This signals only that the thread is running, just before the read starts, not that the
      // read has reached the board.
      started->set_value();
      // With no time-out given, this read waits on pipe 0x81 until data comes, the link ends or
      // the pipe is aborted.
      return device->readPipe(0x81, chunk.data(), static_cast<uint32_t>(chunk.size()));
    });
    started->get_future().wait();
    return result;
  }

};

TEST_F(PipeConcurrencyTest, ExchangesFlowWhileAPictureReadWaitsAndCloseEndsIt) {
  auto pending = blockedPictureRead();
  for (int i = 0; i < 50; ++i) {
    // Each round is a full command exchange followed by a ready query, and all of them must
    // succeed while the picture read stays blocked.
    const uint8_t query = 0x09;
    ASSERT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), 0);
    const uint8_t* payload = nullptr;
    int length = 0;
    ASSERT_EQ(readResponse(record_->link, kBoardCommand, &payload, &length), 0);
    uint8_t ready = 1;
    ASSERT_TRUE(queryBoardReady(record_->link, &ready));
  }
  // A zero wait checks, without blocking, that the picture read is still pending.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Closing aborts the picture pipe before it waits for the reader.
  auto closed = std::async(std::launch::async, [] { CloseUsbDevice(0); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  platform::TransferResult r = pending.get();
  // The aborted read reports failure rather than a transfer.
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(record_->info.linkState, kLinkClosed);
}

TEST_F(PipeConcurrencyTest, TimedReadEndsWhileAnotherReadWaits) {
  auto pending = blockedPictureRead();
  uint8_t packet[64];
  // A timed read on pipe 0x82 runs alongside the untimed picture read and must still end by itself
  // with ETIMEDOUT.
  auto timed = std::async(std::launch::async, [&] { return record_->link.device->readPipe(0x82, packet, 64, 100); });
  ASSERT_EQ(timed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(timed.get().error, ETIMEDOUT);
  // The timed-out read was withdrawn from the board: the next answer goes to
  // the next read.
  const uint8_t query = 0x09;
  ASSERT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), 0);
  const uint8_t* payload = nullptr;
  int length = 0;
  EXPECT_EQ(readResponse(record_->link, kBoardCommand, &payload, &length), 0);
  // The timed read and the exchange left the picture read waiting, and the close below ends it.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  CloseUsbDevice(0);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(PipeConcurrencyTest, PictureDataReachesTheWaitingRead) {
  auto pending = blockedPictureRead();
  // Two packets of 1024 and 100 bytes reach the one pending read, which reports 1024 + 100 = 1124
  // bytes transferred.
  board_->queueInData(0x81, {std::vector<uint8_t>(1024, 0x5A), std::vector<uint8_t>(100, 0xA5)});
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  platform::TransferResult r = pending.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 1124u);
}

TEST_F(PipeConcurrencyTest, DisappearingBoardFailsPendingAndLaterTransfers) {
  auto pending = blockedPictureRead();
  server_->disconnect("B0");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get().error, ENODEV);

  const uint8_t query = 0x09;
  // Once the board has disconnected, sending, reading an answer and the ready query all fail at
  // once instead of waiting.
  EXPECT_EQ(sendCommand(record_->link, kBoardCommand, &query, 1), -1);
  const uint8_t* payload = nullptr;
  int length = 0;
  EXPECT_EQ(readResponse(record_->link, kBoardCommand, &payload, &length), -1);
  uint8_t ready = 0;
  EXPECT_FALSE(queryBoardReady(record_->link, &ready));
  CloseUsbDevice(0);
  EXPECT_FALSE(record_->workersRunning());
}

TEST_F(PipeConcurrencyTest, RemovedSocketEndsTheLink) {
  auto pending = blockedPictureRead();
  // Removing the board ends the pending read with ENODEV, and the board lookup then returns 0.
  server_->removeBoard("B0");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get().error, ENODEV);
  EXPECT_EQ(lookingViewableVarlos(), 0);
}

}  // namespace
}  // namespace varlo
