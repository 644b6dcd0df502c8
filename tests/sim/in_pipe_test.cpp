// An IN pipe of the virtual board on a clock the test sets: packets, the
// picture link's cap and latency, and its faults.
#include "sim/in_pipe.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace varlo::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::microseconds;

constexpr uint32_t kRead = 16384;
const LinkClock::time_point t0 = LinkClock::time_point() + std::chrono::hours(1);

Bytes picture(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

TEST(InPipeTest, ReadsTakeWholePacketsUntilFullOrShort) {
  InPipe pipe(64);
  Bytes out;
  EXPECT_EQ(pipe.take(64, t0, t0, out).error, EAGAIN);
  for (size_t size : {64, 64, 10, 64, 0, 64}) pipe.pushPacket(Bytes(size, uint8_t(size)), t0);
  EXPECT_EQ(pipe.take(32, t0, t0, out).error, EOVERFLOW);  // not one packet fits
  ASSERT_EQ(pipe.take(1024, t0, t0, out).error, 0);
  EXPECT_EQ(out.size(), 138u);  // 64 + 64 + the short 10
  ASSERT_EQ(pipe.take(1024, t0, t0, out).error, 0);
  EXPECT_EQ(out.size(), 64u);  // a zero-length packet ends the read
  ASSERT_EQ(pipe.take(100, t0, t0, out).error, 0);
  EXPECT_EQ(out, Bytes(64, 64));
  EXPECT_TRUE(pipe.empty());
}

TEST(InPipeTest, PictureGoesInOrderInWholePackets) {
  InPipe pipe;
  const Bytes frame = picture(3 * kRead);
  pipe.pushPicture(frame, t0);
  Bytes stream, out;
  std::vector<size_t> sizes;
  for (uint32_t size : {kRead, 8192u, 5000u, kRead + 4000, kRead}) {
    ASSERT_EQ(pipe.take(size, t0, t0, out).error, 0);
    sizes.push_back(out.size());
    stream.insert(stream.end(), out.begin(), out.end());
  }
  // As many whole packets as fit, the last read takes what is left.
  EXPECT_EQ(sizes, (std::vector<size_t>{kRead, 8192, 4096, 19 * 1024, 1024}));
  EXPECT_EQ(stream, frame);
  EXPECT_TRUE(pipe.empty());
}

TEST(InPipeTest, CapAndLatencyHoldReadsBackAndOverlap) {
  // 16384 bytes per millisecond, 300 us turnaround; four reads sent at once.
  InPipe pipe;
  pipe.setLink(kRead * 1000, microseconds(300));
  pipe.pushPicture(picture(4 * kRead), t0);
  Bytes out;
  // The first read ends when its bytes have left, 1 ms after it came.
  InPipe::Result r = pipe.take(kRead, t0, t0, out);
  ASSERT_EQ(r.error, EAGAIN);
  EXPECT_EQ(r.retryAt, t0 + microseconds(1000));
  EXPECT_EQ(pipe.take(kRead, t0, t0 + microseconds(999), out).error, EAGAIN);
  ASSERT_EQ(pipe.take(kRead, t0, t0 + microseconds(1000), out).error, 0);
  EXPECT_EQ(out.size(), kRead);
  // The next ones follow at the cap, not one turnaround after another.
  r = pipe.take(kRead, t0, t0 + microseconds(1000), out);
  EXPECT_EQ(r.retryAt, t0 + microseconds(2000));
  ASSERT_EQ(pipe.take(kRead, t0, t0 + microseconds(2000), out).error, 0);
  ASSERT_EQ(pipe.take(kRead, t0, t0 + microseconds(5000), out).error, 0);
  // A read that comes late waits for its turnaround although the bytes are there.
  const auto late = t0 + microseconds(10000);
  r = pipe.take(kRead, late, late, out);
  EXPECT_EQ(r.retryAt, late + microseconds(1000));
  // Without a cap, only the turnaround counts; overlapping reads end together.
  InPipe fast;
  fast.setLink(0, microseconds(200));
  fast.pushPicture(picture(2 * kRead), t0);
  EXPECT_EQ(fast.take(kRead, t0, t0, out).retryAt, t0 + microseconds(200));
  ASSERT_EQ(fast.take(kRead, t0, t0 + microseconds(200), out).error, 0);
  ASSERT_EQ(fast.take(kRead, t0 + microseconds(10), t0 + microseconds(210), out).error, 0);
}

TEST(InPipeTest, DataThatComesLateStartsTheClock) {
  InPipe pipe;
  pipe.setLink(kRead * 1000, microseconds(0));
  Bytes out;
  EXPECT_EQ(pipe.take(kRead, t0, t0, out).retryAt, std::nullopt);  // no data, no deadline
  const auto queued = t0 + microseconds(5000);
  pipe.pushPicture(picture(kRead), queued);
  EXPECT_EQ(pipe.take(kRead, t0, queued, out).retryAt, queued + microseconds(1000));
}

TEST(InPipeTest, ShortTransfersEndEarlyAndLoseNothing) {
  InPipe pipe;
  const Bytes frame = picture(2 * kRead);
  pipe.pushPicture(frame, t0);
  pipe.setShortTransfers(2, 1000);
  Bytes stream, out;
  std::vector<size_t> sizes;
  while (!pipe.empty()) {
    ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
    sizes.push_back(out.size());
    stream.insert(stream.end(), out.begin(), out.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, kRead, kRead - 2000}));
  EXPECT_EQ(stream, frame);

  // Every transfer, until cleared.
  pipe.pushPicture(picture(kRead), t0);
  pipe.setShortTransfers(InPipe::kEveryTransfer, 4096);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
    EXPECT_EQ(out.size(), 4096u);
  }
  pipe.setShortTransfers(0, 0);
  ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
  EXPECT_EQ(out.size(), 4096u);  // what was left
}

TEST(InPipeTest, FailedReadKeepsTheData) {
  InPipe pipe;
  const Bytes frame = picture(kRead);
  pipe.pushPicture(frame, t0);
  pipe.failNextRead(EPIPE);
  Bytes out;
  EXPECT_EQ(pipe.take(kRead, t0, t0, out).error, EPIPE);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
  EXPECT_EQ(out, frame);
  pipe.failNextRead(EIO);  // also with nothing queued
  EXPECT_EQ(pipe.take(kRead, t0, t0, out).error, EIO);
  EXPECT_EQ(pipe.take(kRead, t0, t0, out).error, EAGAIN);
}

TEST(InPipeTest, StallDelaysTheBytesAfterItsOffsetOnce) {
  InPipe pipe;
  pipe.stallPicture(kRead, microseconds(5000));
  pipe.pushPicture(picture(2 * kRead), t0);
  pipe.pushPicture(picture(2 * kRead), t0);
  Bytes out;
  ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
  InPipe::Result r = pipe.take(kRead, t0, t0, out);
  ASSERT_EQ(r.error, EAGAIN);
  EXPECT_EQ(r.retryAt, t0 + microseconds(5000));
  ASSERT_EQ(pipe.take(kRead, t0, t0 + microseconds(5000), out).error, 0);
  // The next picture goes through at once.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(pipe.take(kRead, t0, t0 + microseconds(5000), out).error, 0);
}

TEST(InPipeTest, DisconnectPointEndsThePicture) {
  InPipe pipe;
  pipe.disconnectAtPicture(2 * kRead);
  pipe.pushPicture(picture(4 * kRead), t0);
  Bytes out;
  ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
  ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
  EXPECT_EQ(pipe.take(kRead, t0, t0, out).error, ENODEV);
  EXPECT_TRUE(pipe.empty());
  // Once only: the next picture is whole.
  pipe.pushPicture(picture(4 * kRead), t0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pipe.take(kRead, t0, t0, out).error, 0);
}

}  // namespace
}  // namespace varlo::sim
