// Every call reads its own answer: a call that comes between a step kickoff
// and its state query, or between a grab request and its retrieval, on the
// same thread or on another, gets its own answer, and the owner gets the
// answer of its request as if nothing had come between.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

using Bytes = std::vector<uint8_t>;

// A call that comes between, and whether it got its own right answer.
struct Intruder {
  const char* name;
  std::function<bool()> call;
};

const std::vector<Intruder>& intruders() {
  static const std::vector<Intruder> list = {
      {"firmware version",
       [] {
         uint16_t words[8] = {};
         return getVarloSWVersion(0, words) == 1 && words[0] == 0x0002 && words[7] == 0x1216;
       }},
      {"status",
       [] {
         uint8_t status = 0xAA;
         return getVarloStatus(0, &status) == 1 && status == 0;
       }},
      {"step count", [] { return qureyVarloTestStepCount(0) == 2; }},
      {"app state", [] { return QueryVarloAppState(0) == 1; }},
      {"i2c read",
       [] {
         char reg[] = "0x30, 0x0a";
         uint8_t value[2] = {};
         return I2cRawDataRead(0, 0x01, 0x36, reg, 2, value) == 2 && value[0] == 0x56;
       }},
  };
  return list;
}

class OwnAnswerTest : public test::OpenBoardFixture {
 protected:
  void SetUp() override {
    OpenBoardFixture::SetUp();
    if (HasFatalFailure()) return;
    // Step 0 writes a sensor register and reads it back: its state answer
    // says done with the two bytes read. Step 1 streams a test pattern.
    test::writeFile(runtime_.path() / "steps.cfg", "[Varlo test steps Configure]\ncheck.txt\nstream.txt\n");
    test::writeFile(runtime_.path() / "check.txt",
                    "[SETTING]\n$ALIAS = Check\nI2C_ADDR = 0x36\n[CONTROL]\n"
                    "I2C_W : 3, 0x30, 0x0a, 0x56\nI2C_R : 2, 2, 0x30, 0x0a\n");
    test::writeFile(runtime_.path() / "stream.txt",
                    "[SETTING]\nI2C_ADDR = 0x20\nPIC_WIDTH = " + std::to_string(kWidth) +
                        "\nPIC_HEIGHT = " + std::to_string(kHeight) + "\nFORMAT = 1\n[STREAM_ON]\nPWR : 1\n");
    ASSERT_EQ(LoadRegisterFiles(0, (runtime_.path() / "steps.cfg").c_str(), nullptr, 0), 0);
    char value[] = "0x30, 0x0a, 0x56";
    ASSERT_EQ(I2cRawDataWrite(0, 0, 0x36, value), 0);
    ASSERT_EQ(RunTestStepFile(0, "stream.txt", 0), 1);
    VarloRunStepState state{};
    ASSERT_EQ(getRunStepstate(0, &state), 1);
  }

  // The state read after the check step's kickoff is that step's answer.
  static ::testing::AssertionResult checkStepAnswer(int result, const VarloRunStepState& state) {
    if (result != 1) return ::testing::AssertionFailure() << "result " << result;
    const auto& head = state.head;
    if (head.stateByte != 2 || head.resultKind != 2 || head.resultCount != 2 || head.resultBytes[0] != 0x56)
      return ::testing::AssertionFailure() << "state " << int(head.stateByte) << " kind " << int(head.resultKind)
                                           << " count " << int(head.resultCount);
    return ::testing::AssertionSuccess();
  }

  // A picture retrieved into a buffer is the whole test pattern.
  static ::testing::AssertionResult wholePicture() {
    Bytes buffer(kFrameBytes + 16384);
    uint8_t status = 0xFF;
    const int got = getPicture2Buffer(0, buffer.data(), uint32_t(buffer.size()), &status);
    if (got != kFrameBytes || status != 0)
      return ::testing::AssertionFailure() << "got " << got << " bytes, status " << int(status);
    buffer.resize(kFrameBytes);
    if (!sim::verifyTestPattern(buffer, kWidth, kHeight, 1)) return ::testing::AssertionFailure() << "not the pattern";
    return ::testing::AssertionSuccess();
  }

  // Pictures come from the stream step, so it is the step run last.
  static void runStreamStep() {
    ASSERT_EQ(RunTestStepFile(0, "stream.txt", 0), 1);
    VarloRunStepState state{};
    ASSERT_EQ(getRunStepstate(0, &state), 1);
    ASSERT_EQ(state.head.stateByte, 2);
  }

  static constexpr int kWidth = 320, kHeight = 240, kFrameBytes = kWidth * kHeight;
};

TEST_F(OwnAnswerTest, ACallBetweenAKickoffAndItsStateReadsItsOwnAnswer) {
  for (const Intruder& intruder : intruders()) {
    SCOPED_TRACE(intruder.name);
    ASSERT_EQ(RunStepByAliasName(0, "Check", 0), 1);
    EXPECT_TRUE(intruder.call());
    VarloRunStepState state{};
    EXPECT_TRUE(checkStepAnswer(getRunStepstate(0, &state), state));
    // The order kept: the next query is the board's state now.
    EXPECT_TRUE(intruder.call());
  }
}

TEST_F(OwnAnswerTest, ACallBetweenAGrabAndItsRetrievalReadsItsOwnAnswer) {
  // The i2c read between checks a register the stream step leaves alone.
  for (const Intruder& intruder : intruders()) {
    SCOPED_TRACE(intruder.name);
    ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
    EXPECT_TRUE(intruder.call());
    EXPECT_TRUE(intruder.call());
    EXPECT_TRUE(wholePicture());
  }
  // A kickoff and a grab both outstanding: each owner gets its own answer.
  ASSERT_EQ(RunTestStepFile(0, "stream.txt", 0), 1);
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(intruders()[0].call());
  EXPECT_TRUE(wholePicture());
  VarloRunStepState state{};
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  EXPECT_EQ(state.head.stateByte, 2);
  EXPECT_EQ(state.head.resultKind, 0);
}

TEST_F(OwnAnswerTest, KeepingTheOrderSendsNothingMore) {
  // A kickoff then its state, a grab then its retrieval: two frames, one
  // request each, as without anything held.
  const uint64_t before = board_->frameCount();
  const unsigned announced = board_->announceCount();
  ASSERT_EQ(RunStepByAliasName(0, "Check", 0), 1);
  VarloRunStepState state{};
  EXPECT_TRUE(checkStepAnswer(getRunStepstate(0, &state), state));
  ASSERT_EQ(RunTestStepFile(0, "stream.txt", 0), 1);
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(wholePicture());
  EXPECT_EQ(board_->frameCount(), before + 3);
  // One read announced for each answer and one for the picture.
  EXPECT_EQ(board_->announceCount(), announced + 4);
  const auto frames = board_->recentFrames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2].payload.at(0), 0x02);
  EXPECT_EQ(frames.back().payload.at(0), 0x20);
}

TEST_F(OwnAnswerTest, ASecondRequestReplacesTheUnreadAnswerOfTheFirst) {
  // Two grabs, one retrieval: the second picture, whole, and the first one's
  // bytes never reach a later frame.
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(wholePicture());
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(wholePicture());
  // Two kickoffs, one state read: the second kickoff's answer.
  ASSERT_EQ(RunTestStepFile(0, "stream.txt", 0), 1);
  ASSERT_EQ(RunStepByAliasName(0, "Check", 0), 1);
  EXPECT_TRUE(intruders()[4].call());
  VarloRunStepState state{};
  EXPECT_TRUE(checkStepAnswer(getRunStepstate(0, &state), state));
  EXPECT_TRUE(intruders()[0].call());
}

TEST_F(OwnAnswerTest, ARetrievalWithoutAGrabRequestFailsAtOnce) {
  Bytes buffer(kFrameBytes);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(getPicture2Buffer(0, buffer.data(), kFrameBytes, nullptr), -2);
  EXPECT_EQ(getPicture2File(0, (runtime_.path() / "none.raw").c_str(), nullptr), -2);
  // Well below one response time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(intruders()[0].call());
  ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(wholePicture());
}

// One thread runs steps and grabs pictures in order, the other queries the
// board meanwhile: every answer is right on both.
TEST_F(OwnAnswerTest, TwoThreadsEachGetTheirOwnAnswers) {
  std::atomic<bool> done{false};
  std::atomic<int> wrongQueries{0}, queries{0};
  auto querying = std::async(std::launch::async, [&] {
    for (size_t n = 0; !done.load(); ++n) {
      if (!intruders()[n % intruders().size()].call()) ++wrongQueries;
      ++queries;
    }
  });
  // The host does a moment of other work between a request and the read
  // of its answer, so that the querying thread comes between.
  const auto otherWork = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  int wrongRuns = 0, wrongPictures = 0;
  for (int round = 0; round < 40; ++round) {
    if (RunStepByAliasName(0, "Check", 0) != 1) ++wrongRuns;
    otherWork();
    VarloRunStepState state{};
    if (!checkStepAnswer(getRunStepstate(0, &state), state)) ++wrongRuns;
    if (RunTestStepFile(0, "stream.txt", 0) != 1 || getRunStepstate(0, &state) != 1 || state.head.stateByte != 2)
      ++wrongRuns;
    if (GrabImageRequest(0, 0, 0, 0, 0) != 1) ++wrongPictures;
    otherWork();
    if (!wholePicture()) ++wrongPictures;
  }
  done = true;
  querying.get();
  EXPECT_EQ(wrongRuns, 0);
  EXPECT_EQ(wrongPictures, 0);
  EXPECT_EQ(wrongQueries.load(), 0);
  EXPECT_GT(queries.load(), 0);
}

}  // namespace
}  // namespace varlo
