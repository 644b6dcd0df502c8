// A session's pictures are its own: bytes of a picture that an earlier host
// left on the board's picture pipe (it ended mid-picture, or never collected
// a picture it asked for) never pass as a picture of the next session, even
// when they come late.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "exports/board_record.h"
#include "sim/test_pattern.h"
#include "support/board_fixture.h"
#include "support/stream_step.h"

namespace varlo {
namespace {

using namespace std::chrono_literals;

// 10-bit Bayer, about 2.4 MB: long enough on a slowed link to end mid-way.
constexpr int kWidth = 1280, kHeight = 960, kFormat = 5;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
constexpr size_t kPaddedBytes = (kFrameBytes + 16383) / 16384 * 16384;

class SessionStartTest : public test::OpenBoardFixture {
 protected:
  void SetUp() override {
    OpenBoardFixture::SetUp();
    if (HasFatalFailure()) return;
    test::runStreamStep(runtime_.path(), kWidth, kHeight, kFormat);
  }

  // The earlier host: asks for a picture and ends without collecting it, or
  // ends while the picture is half-way through a slow link.
  void leavePicture(bool midPicture) {
    ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
    if (midPicture) {
      board_->setPictureLink(2'000'000, 0us);  // more than a second a frame
      std::vector<uint8_t> buffer(kFrameBytes);
      auto retrieval = std::async(std::launch::async,
                                  [&] { return getPicture2Buffer(0, buffer.data(), uint32_t(buffer.size()), nullptr); });
      std::this_thread::sleep_for(300ms);
      CloseUsbDevice(0);
      const int got = retrieval.get();
      ASSERT_GT(got, 0);
      ASSERT_LT(size_t(got), kFrameBytes);
      board_->setPictureLink(0, 0us);
    } else {
      CloseUsbDevice(0);
    }
  }

  // Grabs `count` pictures. A picture reported whole must be exactly the
  // picture this grab asked for (the pattern with the board's latest
  // counter); one that is not must say so (misaligned), and only while the
  // stream finds its step again. The last picture must be whole.
  void expectOwnPictures(int count, int* misaligned) {
    std::vector<uint8_t> buffer(kFrameBytes);
    *misaligned = 0;
    for (int n = 0; n < count; ++n) {
      SCOPED_TRACE("picture " + std::to_string(n + 1));
      ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
      uint8_t status = 0xFF;
      const int got = getPicture2Buffer(0, buffer.data(), uint32_t(buffer.size()), &status);
      if (status == VARLO_PICTURE_MISALIGNED) {
        ++*misaligned;
        EXPECT_LT(n, 2) << "the stream did not find its step again";
        continue;
      }
      ASSERT_EQ(status, 0) << got << " bytes";
      ASSERT_EQ(got, int(kFrameBytes));
      const auto counter = sim::verifyTestPattern(buffer, kWidth, kHeight, kFormat);
      ASSERT_TRUE(counter.has_value()) << "a picture reported whole holds bytes of another";
      EXPECT_EQ(*counter, board_->picturesSent()) << "a picture reported whole is an earlier one";
    }
  }
};

// The tail the earlier host left comes after the new session's first quiet
// look at the pipe (a busy machine, a pause on the link): the board pauses
// its picture pipe while the session starts.
TEST_F(SessionStartTest, LateTailOfAnEarlierSessionIsDroppedWhenTheSessionStarts) {
  for (const bool midPicture : {false, true}) {
    SCOPED_TRACE(midPicture ? "the earlier host ended mid-picture" : "the earlier host left a whole picture");
    leavePicture(midPicture);
    ASSERT_FALSE(HasFatalFailure());
    board_->pausePicturePipe(60ms);
    const unsigned resetsBefore = board_->pipeResetCount();
    ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
    EXPECT_EQ(board_->pipeResetCount(), resetsBefore + 1) << "the session did not reset the picture pipe";
    int misaligned = 0;
    expectOwnPictures(3, &misaligned);
    EXPECT_EQ(misaligned, 0) << "the reset should have dropped the earlier picture";
  }
}

// Bytes of another picture that come after the reset (a board that was
// still sending them) are caught at the end of the first frame.
TEST_F(SessionStartTest, FrameThatBeganInsideAnotherPictureIsReportedAndTheStreamRecovers) {
  struct Case {
    const char* name;
    size_t staleBytes;
  };
  const Case cases[] = {{"a tail of 5000 bytes", 5000},
                        {"a whole padded picture", kPaddedBytes},
                        {"one packet", 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier picture's bytes, to leave once the next grab request went out.
    const std::vector<uint8_t> earlier = sim::makeTestPattern(kWidth, kHeight, kFormat, 999);
    std::vector<uint8_t> stale(earlier.end() - long(std::min(c.staleBytes, earlier.size())), earlier.end());
    stale.resize(c.staleBytes, 0);
    sim::Packets packets;
    for (size_t at = 0; at < stale.size(); at += 16384)
      packets.emplace_back(stale.begin() + long(at), stale.begin() + long(std::min(at + 16384, stale.size())));
    board_->queueInData(0x81, std::move(packets), 60ms);

    int misaligned = 0;
    expectOwnPictures(3, &misaligned);
    EXPECT_EQ(misaligned, 1);
    // The next case starts a session of its own.
    CloseUsbDevice(0);
    ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  }
}

TEST_F(SessionStartTest, MisalignedPictureIntoAFileFails) {
  std::vector<uint8_t> stale(3000, 0x5A);
  board_->queueInData(0x81, {stale}, 60ms);
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  uint8_t status = 0xFF;
  const auto file = runtime_.path() / "picture.raw";
  EXPECT_EQ(getPicture2File(0, file.string().c_str(), &status), -3);
  EXPECT_EQ(status, VARLO_PICTURE_MISALIGNED);
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  EXPECT_EQ(getPicture2File(0, file.string().c_str(), &status), 0);
  EXPECT_EQ(status, 0);
  const std::string bytes = test::readFile(file);
  const std::vector<uint8_t> picture(bytes.begin(), bytes.end());
  EXPECT_EQ(sim::verifyTestPattern(picture, kWidth, kHeight, kFormat), board_->picturesSent());
}

}  // namespace
}  // namespace varlo
