// Every fault the virtual board injects, crossed with each kind of call: a
// command exchange, a load, a picture and discovery. Each call ends with its
// documented result soon after the fault can be seen, and the board then
// answers normally again, closed and opened anew (found anew after a
// disconnect).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "exports/board_record.h"
#include "sim/test_pattern.h"
#include "support/board_fixture.h"
#include "support/stream_step.h"

namespace varlo {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

enum class Fault { badFrame, stall, failedTransfer, lateAnswer, disconnect, busy, notReady, frozen };
// runBetween and pictureBetween: a step kickoff or a grab request, then a
// query that comes between, then the state read or the retrieval; the fault
// hits the answer the query takes off the pipe for its owner (or the frame's
// bytes), and the owner must end as it would without the query.
enum class Operation { exchange, load, picture, discovery, runBetween, pictureBetween };

// The response time-out of the board's link, shortened for these cells.
constexpr unsigned kTimeoutMs = 1000;
constexpr milliseconds kTimeout{kTimeoutMs};
// The wait after the recovery request before a picture answer is read again.
constexpr milliseconds kRecoveryPause{200};
// A late answer leaves this long after the host stopped waiting for it.
constexpr milliseconds kLateBy{500};
constexpr milliseconds kStall{1500};
// The picture of the stream step: 8-bit Bayer, two chunks.
constexpr int kWidth = 256, kHeight = 128, kFormat = 1;
constexpr int kFrameBytes = kWidth * kHeight;
constexpr uint64_t kCutAt = 16384;

// Picture results that are not one number.
constexpr int kWholePattern = 1 << 30;  // the whole frame, and it is the test pattern
constexpr int kCutFrame = (1 << 30) + 1;  // fewer bytes than the frame, reported short
constexpr int kQueryBetweenWrong = (1 << 30) + 2;  // the query between did not get its own answer

// Where a picture's fault hits: the board's answer to the grab request
// (pipe 0x82), or the frame's bytes (pipe 0x81). Other calls have answers only.
enum class Target { answer, data };

struct Cell {
  Fault fault;
  Operation operation;
  Target target;
  int expected;             // the documented result
  milliseconds detectable;  // when, from the call's start, the fault can be seen
  const char* why;
};

// The call may take the moment its fault can be seen plus this.
constexpr milliseconds kNoHangMargin{2000};
constexpr milliseconds kAtOnce{0};
constexpr Target kAnswer = Target::answer, kData = Target::data;

// Left out: busy with exchange, load and picture (a board refuses only new
// openings, not the host that holds it); not ready with load and picture
// (only opening and the status queries read the ready byte); bad frame,
// stall, failed transfer and late answer with discovery (discovery and
// opening send no command frames); a bad frame in picture data (picture
// bytes carry no frame or checksum); a frozen board mid-frame (the frame's
// 10.5 s give-up, covered by the capture tests). A query between a request
// and the read of its answer only with the faults it must come through
// itself (a halted or frozen response pipe, a late answer or a board gone
// fail the query too).
const Cell kCells[] = {
    {Fault::badFrame, Operation::exchange, kAnswer, -2, kAtOnce, "a bad checksum is seen when the answer is read"},
    {Fault::badFrame, Operation::load, kAnswer, -4, kAtOnce, "the first store record's answer is bad"},
    {Fault::badFrame, Operation::picture, kAnswer, -2, kTimeout + kRecoveryPause,
     "after the recovery request nothing more comes within the time-out"},
    {Fault::stall, Operation::exchange, kAnswer, -2, kAtOnce, "the response pipe halts"},
    {Fault::stall, Operation::load, kAnswer, -4, kAtOnce, "the response pipe halts"},
    {Fault::stall, Operation::picture, kAnswer, -2, kRecoveryPause, "the response pipe halts, also after the recovery request"},
    {Fault::stall, Operation::picture, kData, kCutFrame, kAtOnce, "the picture pipe halts: no byte of the frame comes"},
    {Fault::failedTransfer, Operation::exchange, kAnswer, -2, kAtOnce, "the answer's read fails"},
    {Fault::failedTransfer, Operation::load, kAnswer, -4, kAtOnce, "the answer's read fails"},
    {Fault::failedTransfer, Operation::picture, kAnswer, kWholePattern, kRecoveryPause,
     "the answer stayed and is read after the recovery request"},
    {Fault::failedTransfer, Operation::picture, kData, kWholePattern, kAtOnce,
     "a failed chunk read is read again; the data stayed"},
    {Fault::lateAnswer, Operation::exchange, kAnswer, -2, kTimeout, "the answer comes after the time-out"},
    {Fault::lateAnswer, Operation::load, kAnswer, -4, kTimeout, "the answer comes after the time-out"},
    {Fault::lateAnswer, Operation::picture, kAnswer, kWholePattern, kTimeout + kLateBy,
     "the read after the recovery request takes the late answer"},
    {Fault::lateAnswer, Operation::picture, kData, kWholePattern, kStall, "the frame goes on after its stall"},
    {Fault::disconnect, Operation::exchange, kAnswer, -3, kAtOnce, "the ready request finds the device gone"},
    {Fault::disconnect, Operation::load, kAnswer, -4, kAtOnce, "the first record finds the device gone"},
    {Fault::disconnect, Operation::picture, kData, kCutFrame, kAtOnce, "the cable goes mid-frame"},
    {Fault::disconnect, Operation::discovery, kAnswer, -8, kAtOnce, "a board pulled out is not found"},
    {Fault::busy, Operation::discovery, kAnswer, -9, kAtOnce, "the probe's opening is refused"},
    {Fault::notReady, Operation::exchange, kAnswer, -3, kAtOnce, "the ready byte is not 0"},
    {Fault::notReady, Operation::discovery, kAnswer, -22, kAtOnce, "opened, the ready byte is not 0"},
    {Fault::frozen, Operation::exchange, kAnswer, -2, kTimeout, "no answer within the time-out"},
    {Fault::frozen, Operation::load, kAnswer, -4, kTimeout, "no answer within the time-out"},
    {Fault::frozen, Operation::picture, kAnswer, -2, 2 * kTimeout + kRecoveryPause,
     "no answer, neither at first nor after the recovery request"},
    {Fault::frozen, Operation::discovery, kAnswer, 0, kAtOnce,
     "discovery and opening send no frames; control requests still answer"},    {Fault::badFrame, Operation::runBetween, kAnswer, 0, kAtOnce, "the kickoff's answer held for it is bad"},
    {Fault::failedTransfer, Operation::runBetween, kAnswer, 0, kAtOnce, "the read of the kickoff's answer fails"},
    {Fault::badFrame, Operation::pictureBetween, kAnswer, -2, kTimeout + kRecoveryPause,
     "the grab's answer is bad, and nothing more comes after the recovery request"},
    {Fault::failedTransfer, Operation::pictureBetween, kAnswer, kWholePattern, kRecoveryPause,
     "the answer stayed and is taken after the recovery request"},
    {Fault::stall, Operation::pictureBetween, kData, kCutFrame, kAtOnce, "the picture pipe halts"},
};

bool isPicture(Operation operation) {
  return operation == Operation::picture || operation == Operation::pictureBetween;
}

const char* faultName(Fault f);
const char* operationName(Operation o);

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << faultName(cell.fault) << " x " << operationName(cell.operation)
       << (cell.target == Target::data ? " data" : "") << " -> ";
  if (cell.expected == kWholePattern)
    *out << "whole frame";
  else if (cell.expected == kCutFrame)
    *out << "cut frame";
  else if (cell.expected == kQueryBetweenWrong)
    *out << "query between wrong";
  else
    *out << cell.expected;
}

const char* faultName(Fault f) {
  switch (f) {
    case Fault::badFrame: return "BadFrame";
    case Fault::stall: return "Stall";
    case Fault::failedTransfer: return "FailedTransfer";
    case Fault::lateAnswer: return "LateAnswer";
    case Fault::disconnect: return "Disconnect";
    case Fault::busy: return "Busy";
    case Fault::notReady: return "NotReady";
    case Fault::frozen: return "Frozen";
  }
  return "";
}

const char* operationName(Operation o) {
  switch (o) {
    case Operation::exchange: return "Exchange";
    case Operation::load: return "Load";
    case Operation::picture: return "Picture";
    case Operation::discovery: return "Discovery";
    case Operation::runBetween: return "RunBetween";
    case Operation::pictureBetween: return "PictureBetween";
  }
  return "";
}

// An answer whose checksum does not fit its bytes.
sim::Packets brokenAnswer(const std::vector<uint8_t>& payload) {
  sim::Packets packets = sim::BoardModel::responsePackets(0xFE, payload);
  packets[0][4 + payload.size()] ^= 0x5A;
  return packets;
}

// Board 0 open, with a shortened response time-out and a stream step's files.
class FaultTest : public test::OpenBoardFixture {
 protected:
  void SetUp() override {
    OpenBoardFixture::SetUp();
    if (HasFatalFailure()) return;
    record_->link.responseTimeoutMs = kTimeoutMs;
    test::writeFile(runtime_.path() / "steps.cfg", "[Varlo test steps Configure]\nstream.txt\n");
    test::writeFile(runtime_.path() / "stream.txt",
                    "[SETTING]\nI2C_ADDR = 0x20\nPIC_WIDTH = " + std::to_string(kWidth) + "\nPIC_HEIGHT = " +
                        std::to_string(kHeight) + "\nFORMAT = " + std::to_string(kFormat) +
                        "\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
  }

  int load() { return LoadRegisterFiles(0, (runtime_.path() / "steps.cfg").c_str(), nullptr, 0); }

  // Grabs one picture into a buffer: kWholePattern when it is the whole
  // frame the board sent last, else the retrieval's own result.
  int grabPicture() {
    if (GrabImageRequest(0, 0, 0, 0, 0) != 1) return -1000;
    return retrievePicture();
  }
  int retrievePicture() {
    std::vector<uint8_t> buffer(kFrameBytes);
    uint8_t status = 0xFF;
    const int got = getPicture2Buffer(0, buffer.data(), kFrameBytes, &status);
    const auto counter = sim::verifyTestPattern(buffer, kWidth, kHeight, kFormat);
    if (got == kFrameBytes && status == 0 && counter == board_->picturesSent()) return kWholePattern;
    if (got >= 0 && got < kFrameBytes && status == VARLO_PICTURE_SHORT) return kCutFrame;
    return got;
  }

  // What each operation needs before its fault. The first exchange after
  // opening drains the response pipe; a fault meant for the call's own
  // answer must not be taken by that drain.
  void prepare(Operation operation) {
    if (operation == Operation::exchange || operation == Operation::load) {
      ASSERT_EQ(QueryVarloAppState(0), 1);
    }
    if (operation == Operation::picture || operation == Operation::runBetween || operation == Operation::pictureBetween)
      test::runStreamStep(runtime_.path(), kWidth, kHeight, kFormat);
    if (operation == Operation::discovery) CloseUsbDevice(0);  // discovery wants every board closed
  }

  void inject(const Cell& cell) {
    const bool onData = cell.target == Target::data;
    switch (cell.fault) {
      case Fault::badFrame:
        board_->queueRawAnswer(brokenAnswer(isPicture(cell.operation) ? std::vector<uint8_t>{0, 0, 0x80, 0, 0}
                                                                       : std::vector<uint8_t>{0x09, 0x00}));
        break;
      case Fault::stall:
        board_->setPipeFailing(onData ? 0x81 : 0x82, true);
        break;
      case Fault::failedTransfer:
        board_->failNextRead(onData ? 0x81 : 0x82, EIO);
        break;
      case Fault::lateAnswer:
        if (onData)
          board_->stallPicture(kCutAt, kStall);
        else
          board_->delayNextAnswer(kTimeout + kLateBy);
        break;
      case Fault::disconnect:
        if (cell.operation == Operation::picture)
          board_->disconnectAtPicture(kCutAt);
        else if (cell.operation == Operation::discovery)
          server_->removeBoard("B0");
        else
          server_->disconnect("B0");
        break;
      case Fault::busy:
        board_->setRefuseOpen(true);
        break;
      case Fault::notReady:
        board_->setReadyByte(1);
        break;
      case Fault::frozen:
        board_->setFrozen(true);
        break;
    }
  }

  int run(Operation operation) {
    switch (operation) {
      case Operation::exchange: return QueryVarloAppState(0);
      case Operation::load: return load();
      case Operation::picture: return grabPicture();
      case Operation::discovery:
        lookingViewableVarlos();
        return bInitUsbDevice(0, nullptr);
      case Operation::runBetween: {
        if (KickoffRunStep(0, 0, 0, 0) != 1) return -1000;  // step 0: the stream step
        if (!queryBetween()) return kQueryBetweenWrong;
        VarloRunStepState state{};
        const int result = getRunStepstate(0, &state);
        return result == 1 && state.head.stateByte != 2 ? -1001 : result;
      }
      case Operation::pictureBetween:
        if (GrabImageRequest(0, 0, 0, 0, 0) != 1) return -1000;
        if (!queryBetween()) return kQueryBetweenWrong;
        return retrievePicture();
    }
    return -1000;
  }

  // The query that comes between: the firmware version, whole and right.
  static bool queryBetween() {
    uint16_t words[8] = {};
    return getVarloSWVersion(0, words) == 1 && words[0] == 0x0002 && words[7] == 0x1216;
  }

  void lift(Fault fault) {
    switch (fault) {
      case Fault::stall:
        board_->setPipeFailing(0x81, false);
        board_->setPipeFailing(0x82, false);
        break;
      case Fault::disconnect:
        if (VarloCardNumber() == 0) board_ = &addBoard("B0", "Port_#0001.Hub_#0001");
        break;
      case Fault::busy: board_->setRefuseOpen(false); break;
      case Fault::notReady: board_->setReadyByte(0); break;
      case Fault::frozen: board_->setFrozen(false); break;
      default: break;
    }
  }

  // A normal exchange (the firmware version, then the board's state) and,
  // after a picture's fault, the next picture.
  void expectNormalCalls(Operation operation) {
    uint16_t words[8] = {};
    EXPECT_EQ(getVarloSWVersion(0, words), 1);
    const uint16_t expected[8] = {0x0002, 0x0001, 0x0000, 0x0007, 0x0001, 0x0000, 0x2026, 0x1216};
    EXPECT_TRUE(std::equal(words, words + 8, expected));
    EXPECT_EQ(QueryVarloAppState(0), 1);
    if (operation == Operation::load) {
      EXPECT_EQ(load(), 0);
    }
    if (isPicture(operation)) {
      EXPECT_EQ(grabPicture(), kWholePattern);
    }
    if (operation == Operation::runBetween) {
      EXPECT_EQ(run(operation), 1);
    }
  }
};

class FaultMatrixTest : public FaultTest, public testing::WithParamInterface<Cell> {};

TEST_P(FaultMatrixTest, EndsWithItsResultAndTheBoardRecovers) {
  const Cell& cell = GetParam();
  SCOPED_TRACE(cell.why);
  prepare(cell.operation);
  ASSERT_FALSE(HasFatalFailure());
  inject(cell);

  const auto start = Clock::now();
  const int result = run(cell.operation);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_EQ(result, cell.expected);
  EXPECT_LE(took, cell.detectable + kNoHangMargin);

  lift(cell.fault);
  // The late answer has come by now; the next request must not take it.
  if (cell.fault == Fault::lateAnswer) std::this_thread::sleep_for(kLateBy + milliseconds(100));
  // A board that stayed open answers at once, without a new opening.
  const bool stillOpen = cell.fault != Fault::disconnect && (cell.operation != Operation::discovery || result == 0);
  if (stillOpen) {
    SCOPED_TRACE("still open");
    expectNormalCalls(cell.operation);
  }

  CloseUsbDevice(0);
  if (cell.fault == Fault::disconnect || cell.operation == Operation::discovery) {
    ASSERT_EQ(lookingViewableVarlos(), 1);
    EXPECT_EQ(getVarloBoardInfo(0, nullptr)->portNumber, 1);
  }
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  SCOPED_TRACE("opened anew");
  expectNormalCalls(cell.operation);
}

// A picture whose answer was never read (the response pipe halted) waits
// on the picture pipe; a host that closes the board after the failure must
// not get it as the first picture of the next opening.
TEST_F(FaultTest, PictureOfAnUnreadAnswerIsNotTakenAfterReopening) {
  prepare(Operation::picture);
  ASSERT_FALSE(HasFatalFailure());
  board_->setPipeFailing(0x82, true);
  ASSERT_EQ(grabPicture(), -2);
  board_->setPipeFailing(0x82, false);
  CloseUsbDevice(0);
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  EXPECT_EQ(grabPicture(), kWholePattern);
  EXPECT_EQ(grabPicture(), kWholePattern);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixTest, testing::ValuesIn(kCells),
                         [](const testing::TestParamInfo<Cell>& info) {
                           const bool both = isPicture(info.param.operation);
                           return std::string(faultName(info.param.fault)) + operationName(info.param.operation) +
                                  (both ? (info.param.target == Target::data ? "Data" : "Answer") : "");
                         });

}  // namespace
}  // namespace varlo
