// The emulated kernel side on its own terms: raw usbfs requests as other
// programs would send them, and what they leave behind for the library.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <future>

#include "exports/board_record.h"
#include "board/command_protocol.h"
#include "usb/usb_fixture.h"

namespace varlo {
namespace {

// Puts a limit on waits for the blocking reap, so a hang fails the test instead of stalling it.
constexpr auto kDeadline = std::chrono::seconds(20);

// A usbfs handle opened directly, with interface 0 claimed.
class RawHandle {
 public:
  // When the claim fails, the descriptor is closed, so ok() reports false.
  explicit RawHandle(const std::string& node) : fd_(::open(node.c_str(), O_RDWR | O_CLOEXEC)) {
    unsigned interface = 0;
    if (fd_ >= 0 && ::ioctl(fd_, USBDEVFS_CLAIMINTERFACE, &interface) != 0) close();
  }
  ~RawHandle() { close(); }
  RawHandle(const RawHandle&) = delete;
  RawHandle& operator=(const RawHandle&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The buffer must outlive the URB, because the emulated kernel writes IN data into it when the URB
// is reaped.
usbdevfs_urb bulkIn(uint8_t endpoint, std::vector<uint8_t>& buffer) {
  usbdevfs_urb urb{};
  urb.type = USBDEVFS_URB_TYPE_BULK;
  urb.endpoint = endpoint;
  urb.buffer = buffer.data();
  urb.buffer_length = static_cast<int>(buffer.size());
  return urb;
}

using EmulatedBoardTest = test::UsbFixture;

TEST_F(EmulatedBoardTest, BlockingReapWaitsForBoardData) {
  // Ports {2, 3}: port 3 of the hub on root port 2.
  test::EmulatedBoard& board = plug({{2, 3}});
  RawHandle handle(board.deviceNode());
  ASSERT_TRUE(handle.ok()) << errno;
  std::vector<uint8_t> buffer(512);
  usbdevfs_urb urb = bulkIn(kPictureInPipe, buffer);
  ASSERT_EQ(::ioctl(handle.fd(), USBDEVFS_SUBMITURB, &urb), 0) << errno;

  void* reaped = nullptr;
  // No data has been queued yet, so a reap that does not wait finds nothing.
  EXPECT_EQ(::ioctl(handle.fd(), USBDEVFS_REAPURBNDELAY, &reaped), -1);
  EXPECT_EQ(errno, EAGAIN);
  auto reap = std::async(std::launch::async, [&] { return ::ioctl(handle.fd(), USBDEVFS_REAPURB, &reaped); });
  // Waiting until the reap is parked means the data arrives while it is blocked, which tests
  // delivery to a waiting reap rather than a later pickup.
  ASSERT_TRUE(test::eventually([&] { return board.waitingReaps() == 1; }));
  // 100 bytes go into a 512-byte buffer, so only the first 100 bytes are filled and actual_length
  // is 100.
  board.model().queueInData(kPictureInPipe, {std::vector<uint8_t>(100, 0x3C)});
  ASSERT_EQ(reap.wait_for(kDeadline), std::future_status::ready);
  ASSERT_EQ(reap.get(), 0);
  // The reap returns the client's own URB address, the one it submitted.
  EXPECT_EQ(reaped, &urb);
  EXPECT_EQ(urb.status, 0);
  EXPECT_EQ(urb.actual_length, 100);
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 100, 0x3C), 100);
}

TEST_F(EmulatedBoardTest, DiscardedTransferIsReapedAsCancelled) {
  test::EmulatedBoard& board = plug({{2, 3}});
  RawHandle handle(board.deviceNode());
  ASSERT_TRUE(handle.ok()) << errno;
  std::vector<uint8_t> buffer(64);
  usbdevfs_urb urb = bulkIn(kResponseInPipe, buffer);
  ASSERT_EQ(::ioctl(handle.fd(), USBDEVFS_SUBMITURB, &urb), 0) << errno;
  ASSERT_EQ(board.pendingTransfers(), 1u);
  // Discarding the URB moves it from parked to completed, so a reap that does not wait picks it up
  // at once.
  ASSERT_EQ(::ioctl(handle.fd(), USBDEVFS_DISCARDURB, &urb), 0) << errno;
  void* reaped = nullptr;
  ASSERT_EQ(::ioctl(handle.fd(), USBDEVFS_REAPURBNDELAY, &reaped), 0) << errno;
  EXPECT_EQ(reaped, &urb);
  EXPECT_EQ(urb.status, -ENOENT);
  // Discarding it again finds nothing.
  EXPECT_EQ(::ioctl(handle.fd(), USBDEVFS_DISCARDURB, &urb), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(EmulatedBoardTest, ClosedHandleLeavesNothingBehind) {
  test::EmulatedBoard& board = plug({{2, 3}});
  {
    // Another program's read on the response pipe, never reaped.
    RawHandle other(board.deviceNode());
    ASSERT_TRUE(other.ok()) << errno;
    std::vector<uint8_t> buffer(64);
    usbdevfs_urb urb = bulkIn(kResponseInPipe, buffer);
    ASSERT_EQ(::ioctl(other.fd(), USBDEVFS_SUBMITURB, &urb), 0) << errno;
    EXPECT_TRUE(board.interfaceClaimed());
  }
  // Polled, because interfaceClaimed turns false only once umockdev reports the closed client as
  // disconnected.
  ASSERT_TRUE(test::eventually([&] { return !board.interfaceClaimed(); }));
  // Its claim and its read went with it: the library opens the board and
  // gets its own answers.
  ASSERT_EQ(lookingViewableVarlos(), 1);
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  const uint8_t query = kQueryAppState;
  ASSERT_EQ(sendCommand(boardTable().at(0).link, kBoardCommand, &query, 1), 0);
  const uint8_t* payload = nullptr;
  int length = 0;
  ASSERT_EQ(readResponse(boardTable().at(0).link, kBoardCommand, &payload, &length), 0);
  // The response begins with the query code that was sent, which shows the library got its own
  // answer and not the other handle's.
  EXPECT_EQ(payload[0], kQueryAppState);
}

}  // namespace
}  // namespace varlo
