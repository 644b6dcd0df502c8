// Grabbing pictures: the answer, the chunks and their hand-over, the
// destinations, giving up, and closing during a frame.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <numeric>
#include <thread>

#include "exports/board_record.h"
#include "support/board_fixture.h"
#include "support/console_lines.h"
#include "support/stream_step.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Fills n bytes with a repeatable pattern: byte i is (i*31 + seed + i/16384) modulo 256. The i*31
// term alone repeats every 256 bytes, so every 16384-byte chunk would look the same. The i>>14
// term adds one per chunk, so a swapped or repeated chunk shows. With seed 3, byte 0 is 3 and byte
// 16384 is 4.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed + (i >> 14));
  return b;
}

// The frame's bytes cut into transfers of the given sizes (the rest in
// transfers of 16384), then filler up to the padded end.
sim::Packets transfers(const Bytes& frame, std::vector<size_t> sizes = {}, size_t padTo = 0) {
  // Works on a copy. When padTo exceeds the frame, the tail is filled with 0xEE; a smaller or zero
  // padTo adds nothing.
  Bytes all = frame;
  if (padTo > all.size()) all.resize(padTo, 0xEE);
  sim::Packets out;
  size_t at = 0, k = 0;
  while (at < all.size()) {
    // Sizes are used in order, one per transfer, and the default of 16384 takes over once they run
    // out; the min then trims the last transfer to what remains. Example: a 20000-byte frame
    // padded to 32768 with sizes {16384, 16384} gives two full transfers, the second holding 3616
    // frame bytes and 12768 bytes of filler.
    size_t n = k < sizes.size() ? sizes[k] : 16384;
    n = std::min(n, all.size() - at);
    out.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    at += n;
    ++k;
  }
  return out;
}

// Rounds up to a whole number of 16384-byte chunks: 0 stays 0, 16384 stays 16384, and 16385
// becomes 32768.
size_t padded(size_t n) { return (n + 16383) / 16384 * 16384; }

// Scripts the simulated board for each test. announce queues the answer the next grab request
// receives and the transfers behind it. The getPicture2 calls then collect them, and the checks
// compare bytes, status and what is left on pipe 0x81.
class CaptureTest : public test::OpenBoardFixture {
 protected:
  // The board's next answer is a picture answer with this payload; the
  // picture data (when given) waits on pipe 0x81.
  void announce(Bytes payload, const sim::Packets& data = {}) {
    // The answer is queued before the request goes out, so the request's reply is exactly this
    // payload.
    board_->queueRawAnswer(sim::BoardModel::responsePackets(0xFE, payload));
    ASSERT_EQ(GrabImageRequest(0, 1, 2, 3, 4), 1);
    // With no data nothing is queued, so a following retrieval waits on an empty pipe; the give-up
    // test relies on that.
    if (!data.empty()) board_->queueInData(0x81, data);
  }
  // The count goes in big-endian order, then the reason byte, five bytes in all: 16384 with reason
  // 0 becomes {0, 0, 0x40, 0, 0}.
  static Bytes countAnswer(uint32_t count, uint8_t reason = 0) {
    return {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), reason};
  }
  // Whether pipe 0x81 holds nothing more.
  bool pictureQuiet() {
    Bytes b(16384);
    // Reads straight from the device with a 50 ms timeout, so the result is true only when the
    // read times out. Any bytes found are consumed, and a false result means the library left
    // filler or frame bytes behind.
    return record_->link.device->readPipe(0x81, b.data(), 16384, 50).error == ETIMEDOUT;
  }
};

TEST_F(CaptureTest, GrabRequestCarriesItsValues) {
  // The payload starts with 0x20, then the two 16-bit values big-endian, then the last two values
  // as one byte each, so 0x1FF keeps only 0xFF.
  ASSERT_EQ(GrabImageRequest(0, 0x1234, 0xABCD, 0x1FF, 7), 1);
  auto frames = board_->recentFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().code, 0xFE);
  EXPECT_EQ(frames.back().payload, (Bytes{0x20, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x07}));
  // Indexes without an opened board, here 1 and -1, give -21.
  EXPECT_EQ(GrabImageRequest(1, 0, 0, 0, 0), -21);
  EXPECT_EQ(GrabImageRequest(-1, 0, 0, 0, 0), -21);
}

TEST_F(CaptureTest, FramesArriveByteForByteInBufferAndFile) {
  struct Case {
    const char* name;
    size_t frame;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {"four full chunks", 65536, {}},
      {"16385 bytes in two full transfers", 16385, {}},
      {"16385 bytes ending in a 1-byte transfer", 16385, {16384, 1}},
      {"transfer beyond the frame's end is trimmed", 20000, {16384, 16384}},
      {"short transfers in the middle", 100000, {100, 16384, 7, 16384, 16384}},
      {"large frame", 3 * 1024 * 1024 + 5, {}},
  };
  // Every case runs at read depth 1 and at read depth 4. The seed follows the depth, so the second
  // pass cannot pass on bytes left from the first.
  for (unsigned depth : {1u, 4u}) {
    record_->capture->setReadDepth(depth);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(depth));
      Bytes frame = pattern(c.frame, uint8_t(depth));
      // The transfers are padded to whole chunks. The library must take the frame and drain the
      // filler, which pictureQuiet checks afterwards.
      announce(countAnswer(uint32_t(c.frame)), transfers(frame, c.sizes, padded(c.frame)));
      // Ten spare bytes set to 0x55 show that nothing is written past the frame's count.
      Bytes buffer(c.frame + 10, 0x55);
      uint8_t status = 0xFF;
      ASSERT_EQ(getPicture2Buffer(0, buffer.data(), uint32_t(c.frame), &status), int(c.frame));
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffer.begin()));
      EXPECT_EQ(buffer[c.frame], 0x55);
      EXPECT_TRUE(pictureQuiet());

      // Each retrieval consumes its announcement, so the file half needs a fresh answer and fresh
      // transfers. On success it returns 0 rather than a byte count.
      announce(countAnswer(uint32_t(c.frame)), transfers(frame, c.sizes, padded(c.frame)));
      auto file = runtime_.path() / "frame.raw";
      status = 0xFF;
      ASSERT_EQ(getPicture2File(0, file.string().c_str(), &status), 0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(test::readFile(file), std::string(frame.begin(), frame.end()));
      EXPECT_TRUE(pictureQuiet());
    }
  }
}

TEST_F(CaptureTest, ZeroByteTransfersQueueNothing) {
  Bytes frame = pattern(16384, 9);
  // The empty transfers between the halves must add no bytes: the 16384 frame bytes arrive whole
  // and in order.
  sim::Packets data{Bytes{}, Bytes(frame.begin(), frame.begin() + 8192), Bytes{},
                    Bytes(frame.begin() + 8192, frame.end())};
  announce(countAnswer(16384), data);
  Bytes buffer(16384);
  ASSERT_EQ(getPicture2Buffer(0, buffer.data(), 16384, nullptr), 16384);
  EXPECT_EQ(buffer, frame);
}

TEST_F(CaptureTest, BufferTooSmallGetsWhatFitsAndOneNotice) {
  struct Case {
    const char* name;
    uint32_t capacity;
    bool notice;
  };
  const Case cases[] = {
      {"one byte short", 32767, true},
      {"full at a chunk boundary", 16384, false},
      {"100 bytes", 100, true},
  };
  Bytes frame = pattern(32768, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    announce(countAnswer(32768), transfers(frame));
    Bytes buffer(32768, 0);
    uint8_t status = 0;
    CaptureStderr();
    // The return is the full 32768 count and the status is 10 in every case; only the first
    // capacity bytes are written. The notice appears only when a chunk runs past the end: 16384
    // ends exactly on a chunk boundary, while 32767 and 100 cut a chunk.
    ASSERT_EQ(getPicture2Buffer(0, buffer.data(), c.capacity, &status), 32768);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(status, 10);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + c.capacity, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + c.capacity, buffer.end(), [](uint8_t b) { return b == 0; }));
    const std::string notice =
        "H6W2 image buffer error: image buffer too short, please set PIC_WIDTH/PIC_HEIGHT to correct\n";
    EXPECT_EQ(err, c.notice ? notice : "");
  }
}

TEST_F(CaptureTest, AnswersWithoutAPicture) {
  // No picture: the reason code, an empty file (also where one was before).
  announce(countAnswer(0, 3));
  auto file = runtime_.path() / "none.raw";
  // The file already holds text, so a count of 0 must truncate it to empty rather than leave the
  // earlier content.
  std::ofstream(file) << "an earlier picture";
  uint8_t status = 0;
  EXPECT_EQ(getPicture2File(0, file.string().c_str(), &status), 0);
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  announce(countAnswer(0, 3));
  status = 0;
  // With no picture, a null buffer and zero capacity are accepted: the call returns 0 and the
  // status carries the reason byte 3.
  EXPECT_EQ(getPicture2Buffer(0, nullptr, 0, &status), 0);
  EXPECT_EQ(status, 3);

  // A payload of 3 bytes is no picture answer; a null status is never written.
  announce({0, 0, 1});
  EXPECT_EQ(getPicture2Buffer(0, nullptr, 0, nullptr), -2);
  announce({0, 0, 1});
  EXPECT_EQ(getPicture2File(0, file.string().c_str(), nullptr), -2);

  // A 4-byte answer with a count starts the transfer.
  Bytes frame = pattern(16384, 1);
  // The four bytes {0, 0, 0x40, 0} are the count 16384 without a reason byte, and they are enough
  // to start the transfer.
  announce({0, 0, 0x40, 0}, transfers(frame));
  Bytes buffer(16384);
  EXPECT_EQ(getPicture2Buffer(0, buffer.data(), 16384, nullptr), 16384);
  EXPECT_EQ(buffer, frame);

  EXPECT_EQ(getPicture2Buffer(5, buffer.data(), 16384, nullptr), -21);
  EXPECT_EQ(getPicture2File(-1, file.string().c_str(), nullptr), -21);
  test::captureConsoleLines();
  // A path whose folders do not exist makes the file open fail. The call returns -1 and prints one
  // console line that names the path.
  EXPECT_EQ(getPicture2File(0, (runtime_.path() / "no/such/dir.raw").string().c_str(), nullptr), -1);
  EXPECT_EQ(test::capturedConsoleLines(), "Could not open " + (runtime_.path() / "no/such/dir.raw").string() + ".");
}

TEST_F(CaptureTest, FirstAnswerReadFailsAndTheRetryGetsIt) {
  Bytes good = countAnswer(16384);
  sim::Packets bad = sim::BoardModel::responsePackets(0xFE, good);
  bad[0].resize(63);  // a first packet that is not 64 bytes
  // The state query goes first, so nothing but the packets queued below is waiting when the grab
  // starts.
  ASSERT_EQ(QueryVarloAppState(0), 1);  // the pipe is known clean
  // The malformed answer is queued on pipe 0x82 ahead of the good one that announce queues. The
  // first read therefore fails and the retry reads the good answer.
  board_->queueInData(0x82, bad);
  Bytes frame = pattern(16384, 5);
  announce(good, transfers(frame));
  Bytes buffer(16384);
  unsigned recovers = board_->recoverCount();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(getPicture2Buffer(0, buffer.data(), 16384, nullptr), 16384);
  // The retry costs at least 200 ms and exactly one recover on the board, and the picture still
  // arrives whole.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(board_->recoverCount(), recovers + 1);
  EXPECT_EQ(buffer, frame);
}

TEST_F(CaptureTest, PictureThatNeverComesIsGivenUpAndTheNextOneIsClean) {
  // Announces 32768 bytes but queues no transfers, so the retrieval can only give up.
  announce(countAnswer(32768));
  Bytes buffer(32768, 0x11);
  uint8_t status = 0xFF;
  auto start = std::chrono::steady_clock::now();
  // Giving up returns 0 after at least 10.5 s and under 20 s.
  EXPECT_EQ(getPicture2Buffer(0, buffer.data(), 32768, &status), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(10500));
  EXPECT_LT(waited, std::chrono::seconds(20));
  // Announced but never whole: the retrieval says so.
  EXPECT_EQ(status, VARLO_PICTURE_SHORT);

  // The late bytes of the frame given up never reach the buffer that went
  // back to the caller, nor the next frame.
  board_->queueInData(0x81, transfers(pattern(32768, 7)));
  // The late transfers are queued after the call has returned. The pause gives any reader still
  // active time to write them, and the buffer must still hold only 0x11.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x11; }));

  Bytes frame = pattern(16384, 8);
  announce(countAnswer(16384), transfers(frame));
  Bytes next(16384);
  // The next frame must come out exactly, so none of the 32768 late bytes were taken as its start.
  EXPECT_EQ(getPicture2Buffer(0, next.data(), 16384, nullptr), 16384);
  EXPECT_EQ(next, frame);
}

// A picture that did not arrive whole, or could not be written whole, is
// never reported as a whole one; the next picture is whole again.
TEST_F(CaptureTest, ShortPicturesAreReportedShort) {
  constexpr uint32_t kFrame = 5 * 16384;
  const Bytes frame = pattern(kFrame, 3);
  // Collects one whole frame after each short case, showing the short case left nothing behind.
  auto collectWhole = [&] {
    announce(countAnswer(kFrame), transfers(frame));
    Bytes buffer(kFrame);
    uint8_t status = 0xFF;
    EXPECT_EQ(getPicture2Buffer(0, buffer.data(), kFrame, &status), int(kFrame));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(buffer, frame);
  };

  SCOPED_TRACE("the board's data stops mid-frame");
  {
    // Two chunks of five arrive, then the picture pipe fails for good.
    const sim::Packets all = transfers(frame);
    // Only the first two of five transfers are queued. The helper thread then fails pipe 0x81
    // after 300 ms, so the retrieval sees an error instead of waiting.
    announce(countAnswer(kFrame), sim::Packets(all.begin(), all.begin() + 2));
    auto file = runtime_.path() / "cut.raw";
    std::thread cut([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      board_->setPipeFailing(0x81, true);
    });
    uint8_t status = 0xFF;
    const int result = getPicture2File(0, file.string().c_str(), &status);
    cut.join();
    // The result is -3 with VARLO_PICTURE_SHORT, and the file keeps exactly the 32768 bytes that
    // arrived.
    EXPECT_EQ(result, -3);
    EXPECT_EQ(status, VARLO_PICTURE_SHORT);
    EXPECT_EQ(test::readFile(file), std::string(frame.begin(), frame.begin() + 2 * 16384));
    // The pipe works again before the next frame is collected.
    board_->setPipeFailing(0x81, false);
    collectWhole();
  }

#ifdef _WIN32
  GTEST_SKIP() << "a file that cannot take the frame: Windows has no full device (/dev/full) and no file size "
                  "limit (RLIMIT_FSIZE)";
#else
  SCOPED_TRACE("the file cannot take the frame");
  {
    announce(countAnswer(kFrame), transfers(frame));
    uint8_t status = 0xFF;
    // The full device refuses every write, so the call returns -3 with VARLO_PICTURE_SHORT. Pipe
    // 0x81 is still quiet afterwards, so the rest of the frame was read and dropped even though
    // nothing could be written.
    EXPECT_EQ(getPicture2File(0, "/dev/full", &status), -3);
    EXPECT_EQ(status, VARLO_PICTURE_SHORT);
    EXPECT_TRUE(pictureQuiet());

    // The file size limit (its signal ignored, as a host that handles the
    // failure does) cuts a regular file after three chunks.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // The limit is 3 * 16384 = 49152 bytes, so the fourth chunk's write fails.
    limited.rlim_cur = 3 * 16384;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    announce(countAnswer(kFrame), transfers(frame));
    auto file = runtime_.path() / "limited.raw";
    status = 0xFF;
    const int result = getPicture2File(0, file.string().c_str(), &status);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // The limit and signal handler were restored before any check could return early. The file
    // holds exactly the first three chunks.
    EXPECT_EQ(result, -3);
    EXPECT_EQ(status, VARLO_PICTURE_SHORT);
    EXPECT_EQ(test::readFile(file), std::string(frame.begin(), frame.begin() + 3 * 16384));
    collectWhole();
  }
#endif
}

TEST_F(CaptureTest, ClosingDuringAFrameEndsItWithoutHanging) {
  // Announces 1 MiB but sends only three chunks, so the retrieval is still waiting when the board
  // is closed 300 ms later.
  announce(countAnswer(1 << 20), transfers(pattern(16384 * 3, 1)));
  Bytes buffer(1 << 20);
  auto retrieval = std::async(std::launch::async, [&] { return getPicture2Buffer(0, buffer.data(), 1 << 20, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto closed = std::async(std::launch::async, [] { CloseUsbDevice(0); });
  // Both the close and the waiting retrieval must finish within 15 s. The retrieval returns the
  // 49152 bytes that arrived, and the board's capture record is gone.
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  ASSERT_EQ(retrieval.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(retrieval.get(), 16384 * 3);
  EXPECT_EQ(record_->capture, nullptr);
}

TEST_F(CaptureTest, TestPatternFramesBackToBack) {
  struct Case {
    int width, height, format;
  };
  // A frame ending inside a chunk (10-bit Bayer, YUV with an odd size) and one of exactly four chunks.
  const Case cases[] = {{2592, 1944, 5}, {641, 479, 15}, {256, 256, 4}};
  // Each case runs at read depth 1 and at read depth 16, with six frames checked. The depth is set
  // after the stream step runs. At two bytes a pixel the 2592x1944 frame is 10077696 bytes: 615
  // full chunks and 1536 bytes.
  for (unsigned depth : {1u, 16u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " depth " + std::to_string(depth));
      test::runStreamStep(runtime_.path(), c.width, c.height, c.format);
      record_->capture->setReadDepth(depth);
      test::expectPatternFrames(runtime_.path(), c.width, c.height, c.format, 6);
    }
  }
  // Over a modelled USB 3 link with short transfers, a stall and a failed read.
  board_->setPictureLink(400'000'000, std::chrono::microseconds(150));
  board_->setShortPictureTransfers(3, 1000);
  board_->failNextPictureRead(EPIPE);
  board_->stallPicture(100000, std::chrono::milliseconds(700));
  test::runStreamStep(runtime_.path(), 640, 480, 7);
  test::expectPatternFrames(runtime_.path(), 640, 480, 7, 4);
}

TEST_F(CaptureTest, ColourBarAnswers) {
  struct Case {
    Bytes answer;
    int result;
  };
  const Case cases[] = {{{0x22, 0x00, 0x05}, 5}, {{0x22, 0x00, 0xFF}, 255}, {{0x22, 0x01, 0x05}, 16},
                        {{0x21, 0x00, 0x05}, 16}, {{}, -4}};
  // An answer that begins 0x22, 0x00 gives its third byte as the result (5 or 255). A different
  // first or second byte gives 16, and an empty answer gives -4.
  for (const auto& c : cases) {
    board_->queueRawAnswer(sim::BoardModel::responsePackets(0xFE, c.answer));
    EXPECT_EQ(CompareColorBarInVarlo(0), c.result);
  }
  // The last request sent carried the payload {0x22, 0x00}.
  EXPECT_EQ(board_->recentFrames().back().payload, (Bytes{0x22, 0x00}));
  EXPECT_EQ(CompareColorBarInVarlo(3), -21);
  board_->setPipeFailing(0x02, true);
  // With pipe 0x02 failing, the call gives -3.
  EXPECT_EQ(CompareColorBarInVarlo(0), -3);
}

TEST_F(CaptureTest, TwoBoardsCaptureAtOnce) {
  sim::BoardModel& second = addBoard("B1", "Port_#0002.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  ASSERT_EQ(bInitUsbDevice(1, nullptr), 1);
  sim::BoardModel* boards[2] = {board_, &second};
  // Each thread runs 20 grab-and-collect rounds on its own board. 70000 bytes is not a multiple of
  // 16384, so each frame is padded to 81920 and ends mid-chunk. The seeds are 0 to 19 on one board
  // and 50 to 69 on the other, so bytes crossing boards would fail the comparison. The lambda
  // reports by returning false because it runs off the test thread.
  auto run = [&](int index, sim::BoardModel& board) {
    for (int n = 0; n < 20; ++n) {
      Bytes frame = pattern(70000, uint8_t(index * 50 + n));
      board.queueRawAnswer(sim::BoardModel::responsePackets(0xFE, countAnswer(70000)));
      if (GrabImageRequest(index, 0, 0, 0, 0) != 1) return false;
      board.queueInData(0x81, transfers(frame, {}, padded(70000)));
      Bytes buffer(70000);
      if (getPicture2Buffer(index, buffer.data(), 70000, nullptr) != 70000 || buffer != frame) return false;
    }
    return true;
  };
  auto a = std::async(std::launch::async, run, 0, std::ref(*boards[0]));
  auto b = std::async(std::launch::async, run, 1, std::ref(*boards[1]));
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

}  // namespace
}  // namespace varlo
