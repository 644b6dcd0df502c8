// Several host threads on one board: calls take turns, closing ends a call
// that waits and a load under way, two closes at once both return, and a
// board that goes away is marked removed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "exports/board_record.h"
#include "support/board_fixture.h"
#include "support/temp_dir.h"

namespace varlo {
namespace {

// Every test here reaches the fixture's open board as index 0 and inspects it through record_,
// board_ and server_, which the fixture supplies.
class ExchangeLockTest : public test::OpenBoardFixture {};

TEST_F(ExchangeLockTest, TwoThreadsOnOneBoardGetTheirOwnAnswers) {
  std::atomic<int> wrong{0};
  // Two threads issue different queries on the same board 300 times each, so if one thread's
  // answer were read by the other call, the wrong counter would catch it.
  auto versions = std::async(std::launch::async, [&] {
    for (int i = 0; i < 300; ++i) {
      uint16_t words[8] = {};
      if (getVarloSWVersion(0, words) != 1 || words[0] != 0x0002 || words[7] != 0x1216) ++wrong;
    }
  });
  auto statuses = std::async(std::launch::async, [&] {
    for (int i = 0; i < 300; ++i) {
      // The status is preset to 0xAA so that an output left unwritten cannot pass as the expected
      // 0.
      uint8_t status = 0xAA;
      if (getVarloStatus(0, &status) != 1 || status != 0) ++wrong;
      if (qureyVarloTestStepCount(0) != 0) ++wrong;
    }
  });
  // get() waits for each thread and rethrows anything thrown inside it, so both loops are finished
  // before the count is checked.
  versions.get();
  statuses.get();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ExchangeLockTest, ClosingEndsACallThatWaitsForTheBoard) {
  board_->queueRawAnswer({});  // the board's next answer never comes
  auto waiting = std::async(std::launch::async, [] {
    uint16_t words[8] = {};
    return getVarloSWVersion(0, words);
  });
  // The pause gives the waiting call time to send its request and block before the close starts;
  // it is a timing margin, not a guarantee.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto closed = std::async(std::launch::async, [] { CloseUsbDevice(0); });
  // The 8-second bounds turn a hang into a failed assertion instead of a stalled test run.
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(8)), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(8)), std::future_status::ready);
  // A call ended by closing returns 0, not the 1 of a successful version query.
  EXPECT_EQ(waiting.get(), 0);
  EXPECT_EQ(record_->info.linkState, kLinkClosed);
  // Opening again after the close succeeds, so the ended call left nothing held.
  EXPECT_EQ(bInitUsbDevice(0, nullptr), 0);
}

// A load is many exchanges: closing the board from another thread ends it
// at its next exchange, not after the last script.
TEST_F(ExchangeLockTest, ClosingEndsALoadOnAnotherThread) {
  // 200 scripts of 1000 I2C writes each make the load last far longer than a close takes.
  constexpr int kSteps = 200;
  test::TempDir dir;
  std::string directory = "[Varlo test steps Configure]\n";
  std::string script = "[SETTING]\nI2C_ADDR = 0x36\n[CONTROL]\n";
  for (int i = 0; i < 1000; ++i) script += "I2C_W : 3, 0x30, 0x0a, " + std::to_string(i % 256) + "\n";
  for (int step = 0; step < kSteps; ++step) {
    const std::string name = "s" + std::to_string(step) + ".txt";
    directory += name + "\n";
    test::writeFile(dir.path() / name, script);
  }
  test::writeFile(dir.path() / "steps.cfg", directory);

  // The callback captures nothing, so the promise and counter it touches are statics, and the next
  // two lines reset them so that each run starts fresh.
  static std::promise<void> firstScript;
  static std::atomic<int> scripts;
  firstScript = {};
  scripts = 0;
  const auto onLine = [](int, const char* text, int) {
    // Only the first load line sets the promise, because setting it a second time would throw.
    if (std::string_view(text).starts_with("decodeTestStepFile - load") && scripts++ == 0) firstScript.set_value();
  };
  auto load = std::async(std::launch::async, [&] {
    return LoadRegisterFiles(0, (dir.path() / "steps.cfg").string().c_str(), onLine, 0);
  });
  // The close is issued only once the load has begun its first script, so it always lands
  // mid-load.
  ASSERT_EQ(firstScript.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  CloseUsbDevice(0);
  ASSERT_EQ(load.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(load.get(), -4);
  // Fewer than kSteps scripts loaded shows that the load stopped early.
  EXPECT_LT(scripts.load(), kSteps);
  EXPECT_EQ(record_->info.linkState, kLinkClosed);
  // The next session works as before.
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  uint16_t words[8] = {};
  EXPECT_EQ(getVarloSWVersion(0, words), 1);
}

TEST_F(ExchangeLockTest, TwoClosesAtOnceBothReturn) {
  for (int round = 0; round < 20; ++round) {
    // Two closes race on the same board in each of 20 rounds; both must return, and no worker
    // threads may be left running.
    auto a = std::async(std::launch::async, [] { CloseUsbDevice(0); });
    auto b = std::async(std::launch::async, [] { CloseUsbDevice(0); });
    ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(record_->workersRunning());
    // The board is reopened so that the next round has something to close.
    ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  }
}

TEST_F(ExchangeLockTest, ABoardThatIsGoneIsMarkedRemoved) {
  server_->removeBoard("B0");
  uint8_t status = 0;
  EXPECT_LT(getVarloStatus(0, &status), 0);
  EXPECT_EQ(record_->info.linkState, kLinkRemoved);
  // The captured output is discarded so that whatever the failed open prints stays out of the test
  // log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(bInitUsbDevice(0, nullptr), -1);
  testing::internal::GetCapturedStdout();
  // Closing a board that is already marked removed still stops its workers.
  CloseUsbDevice(0);
  EXPECT_FALSE(record_->workersRunning());
}

}  // namespace
}  // namespace varlo
