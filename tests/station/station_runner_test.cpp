// The runner against virtual boards of the test process: every board runs
// the plan at once, a board that fails or is pulled out ends alone, a stop
// leaves what did not finish incomplete, and the results reach the store
// as they happen.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "station/station_report.h"
#include "station/station_runner.h"
#include "support/board_fixture.h"

namespace varlo::station {
namespace {

namespace fs = std::filesystem;

// A results store that keeps the calls it got, in order.
class RecordingStore : public ResultStore {
 public:
  void beginRun(const StationRun& run) override { note("beginRun " + run.id); }
  void beginBoard(const StationRun&, const BoardRun& board) override { note("beginBoard " + board.serial); }
  void addCheck(const StationRun&, const BoardRun& board, const CheckResult& check) override {
    note("addCheck " + board.serial + " " + check.check + " " + verdictName(check.verdict));
  }
  void finishBoard(const StationRun&, const BoardRun& board) override {
    note("finishBoard " + board.serial + " " + verdictName(board.verdict));
  }
  void finishRun(const StationRun& run) override { note(std::string("finishRun ") + verdictName(run.verdict)); }
  YieldSummary summary(const std::string&) override { return {}; }
  std::string describe() const override { return "recording"; }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The example steps: "Sensor check" writes 0x56 to 0x300a and reads it
// back, "Preview" streams 640x480 8-bit colour bars.
Plan examplePlan(int frames) {
  Plan plan;
  plan.file = "plan.toml";
  plan.name = "example";
  plan.steps = std::string(EXAMPLES_DIR) + "/steps/steps.cfg";
  plan.identity = RegisterRead{0x36, {0x30, 0x0a}, 2, {}};
  plan.actions.push_back({"run Sensor check", {}, RunStep{"Sensor check", 2, {{0x56, 0x00}, {}}, 10}});
  plan.actions.push_back({"chip id", {}, RegisterRead{0x36, {0x30, 0x0a}, 2, {{0x56, 0x00}, {0xff, 0xff}}}});
  GrabPictures grab{"Preview", frames, {}};
  grab.checks.fpsMin = 0.001;
  grab.checks.mean = {{"*", Limits{100.0, 155.0}}};
  grab.checks.colourBars = PictureChecks::ColourBars{true, 0.05};
  plan.actions.push_back({"grab Preview", {}, grab});
  return plan;
}

const CheckResult* find(const BoardRun& board, const std::string& check) {
  for (const CheckResult& c : board.checks)
    if (c.check == check) return &c;
  return nullptr;
}

const BoardRun& boardOf(const StationRun& run, const std::string& serial) {
  for (const BoardRun& b : run.boards)
    if (b.serial == serial) return b;
  throw std::runtime_error("no board " + serial);
}

class StationRunnerTest : public test::BoardFixture {
 protected:
  test::TempDir reports_;
};

TEST_F(StationRunnerTest, EveryBoardRunsThePlanAndPasses) {
  addBoard("S1", "Port_#0001.Hub_#0001");
  addBoard("S2", "Port_#0002.Hub_#0001");
  RecordingStore store;
  std::mutex mutex;
  std::map<std::string, int> mostPictures;
  std::set<std::string> finished;
  RunnerOptions options;
  options.store = &store;
  options.progress = [&](const BoardProgress& p) {
    std::lock_guard lock(mutex);
    mostPictures[p.serial] = std::max(mostPictures[p.serial], p.picture);
    if (p.finished) finished.insert(p.serial);
  };
  const StationOutcome outcome = runStation(examplePlan(3), options);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  const StationRun& run = outcome.run;
  EXPECT_EQ(run.verdict, Verdict::pass);
  EXPECT_FALSE(run.interrupted);
  EXPECT_EQ(run.id.size(), 32u);
  ASSERT_EQ(run.boards.size(), 2u);
  for (const BoardRun& board : run.boards) {
    SCOPED_TRACE(board.serial);
    EXPECT_EQ(board.verdict, Verdict::pass) << board.reason;
    std::vector<std::string> checks;
    for (const CheckResult& c : board.checks) {
      checks.push_back(c.check);
      EXPECT_EQ(c.verdict, Verdict::pass) << c.check << ": " << c.reason;
    }
    EXPECT_EQ(checks, (std::vector<std::string>{"identity", "state", "result", "register", "whole", "fps",
                                                "colour bars (board)", "mean R", "mean Gr", "mean Gb", "mean B",
                                                "colour bars (host)"}));
    EXPECT_EQ(find(board, "register")->measuredText, "0x56 0x00");
    EXPECT_EQ(find(board, "whole")->measuredText, "3 of 3");
    // The identity is read before the plan's steps write the register.
    EXPECT_EQ(board.identity, "0000");
    EXPECT_EQ(mostPictures[board.serial], 3);
  }
  EXPECT_EQ(finished, (std::set<std::string>{"S1", "S2"}));
  // The store saw the run begin first and end last, every board and check between.
  const std::vector<std::string> calls = store.calls();
  ASSERT_EQ(calls.size(), 1u + 2u * (1u + 12u + 1u) + 1u);
  EXPECT_EQ(calls.front(), "beginRun " + run.id);
  EXPECT_EQ(calls.back(), "finishRun pass");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "finishBoard S1 pass"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "addCheck S2 whole pass"), 1);
}

// One board's failure is its own: a colour-bar result byte set on the
// board fails that check (its last picture kept), a board pulled out
// mid-grab ends with the reason, and the third board passes.
TEST_F(StationRunnerTest, AFailingOrPulledOutBoardFailsAloneWithItsReason) {
  addBoard("S1", "Port_#0001.Hub_#0001");
  addBoard("S2", "Port_#0002.Hub_#0001").firmware().setColorBarResult(5);
  addBoard("S3", "Port_#0003.Hub_#0001").disconnectAtPicture(20000);
  RunnerOptions options;
  fs::path folder;
  options.started = [&](const StationRun& run) { folder = reportFolder(reports_.path(), run); };
  options.keepPicture = [&](const StationRun&, const BoardRun& board, const CheckResult& check,
                            const GrabbedPicture& picture) { return keepFailedPicture(folder, board, check, picture); };
  const StationOutcome outcome = runStation(examplePlan(3), options);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(outcome.run.verdict, Verdict::fail);
  EXPECT_EQ(boardOf(outcome.run, "S1").verdict, Verdict::pass);

  const BoardRun& bars = boardOf(outcome.run, "S2");
  EXPECT_EQ(bars.verdict, Verdict::fail);
  EXPECT_EQ(bars.reason, "");
  for (const CheckResult& c : bars.checks)
    EXPECT_EQ(c.verdict, c.check == "colour bars (board)" ? Verdict::fail : Verdict::pass) << c.check;
  const CheckResult* board = find(bars, "colour bars (board)");
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->measured, 5.0);
  EXPECT_EQ(board->picture, 2);
  ASSERT_EQ(board->files, (std::vector<std::string>{"S2/2-colour-bars-board-2.dng", "S2/2-colour-bars-board-2.json"}));
  EXPECT_TRUE(fs::is_regular_file(folder / board->files[0]));

  // Pulled out during its first picture: the grab's "whole" fails, nothing
  // after it is judged, the reason names the board.
  const BoardRun& gone = boardOf(outcome.run, "S3");
  EXPECT_EQ(gone.verdict, Verdict::fail);
  EXPECT_NE(gone.reason.find("grab Preview: board "), std::string::npos) << gone.reason;
  EXPECT_NE(gone.reason.find("(serial S3) was pulled out"), std::string::npos) << gone.reason;
  const CheckResult* whole = find(gone, "whole");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->verdict, Verdict::fail);
  EXPECT_EQ(whole->measuredText, "0 of 3");
  EXPECT_EQ(find(gone, "fps"), nullptr);
  EXPECT_EQ(find(gone, "mean R"), nullptr);
  EXPECT_EQ(gone.checks.back().check, "whole");
}

// A stop between pictures ends every board: the grab's checks that did not
// finish are incomplete or absent, none passed, the boards are incomplete.
TEST_F(StationRunnerTest, AStopEndsEveryBoardBetweenPicturesWithNothingPassedThatDidNotFinish) {
  addBoard("S1", "Port_#0001.Hub_#0001");
  addBoard("S2", "Port_#0002.Hub_#0001");
  std::atomic<int> atSecondPicture = 0;
  std::atomic<bool> stop = false;
  RunnerOptions options;
  options.progress = [&](const BoardProgress& p) {
    if (p.picture == 2 && ++atSecondPicture == 2) stop = true;
  };
  options.stopRequested = [&] { return stop.load(); };
  const StationOutcome outcome = runStation(examplePlan(100000), options);
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome.run.interrupted);
  EXPECT_EQ(outcome.run.verdict, Verdict::incomplete);
  for (const BoardRun& board : outcome.run.boards) {
    SCOPED_TRACE(board.serial);
    EXPECT_EQ(board.verdict, Verdict::incomplete);
    EXPECT_EQ(board.reason, "interrupted");
    const CheckResult* whole = find(board, "whole");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->verdict, Verdict::incomplete);
    for (const CheckResult& c : board.checks)
      if (c.action == "grab Preview") {
        EXPECT_NE(c.verdict, Verdict::pass) << c.check;
      }
    EXPECT_EQ(find(board, "mean R"), nullptr);
  }
}

TEST_F(StationRunnerTest, BoardsAskedForBySerialAndOneThatIsMissing) {
  addBoard("S1", "Port_#0001.Hub_#0001");
  addBoard("S2", "Port_#0002.Hub_#0001");
  RunnerOptions options;
  options.serials = {"S2", "NOPE"};
  Plan plan = examplePlan(1);
  plan.actions.resize(1);
  const StationOutcome outcome = runStation(plan, options);
  ASSERT_EQ(outcome.run.boards.size(), 2u);
  EXPECT_EQ(outcome.run.boards[0].serial, "S2");
  EXPECT_EQ(outcome.run.boards[0].verdict, Verdict::pass);
  EXPECT_EQ(outcome.run.boards[1].serial, "NOPE");
  EXPECT_EQ(outcome.run.boards[1].verdict, Verdict::fail);
  EXPECT_NE(outcome.run.boards[1].reason.find("NOPE"), std::string::npos) << outcome.run.boards[1].reason;
  EXPECT_EQ(outcome.run.verdict, Verdict::fail);
}

// A step ending in another state than the plan's, or one not loaded, fails
// the board with the reason; no board at all is an error of the run.
TEST_F(StationRunnerTest, AWrongStepStateFailsAndNoBoardIsAnError) {
  EXPECT_EQ(runStation(examplePlan(1), {}).error, "no board found");
  addBoard("S1", "Port_#0001.Hub_#0001");
  Plan plan = examplePlan(1);
  std::get<RunStep>(plan.actions[0].what).expectState = 0;
  plan.actions.push_back({"run Missing", {}, RunStep{"Missing", 2, {}, 10}});
  const StationOutcome outcome = runStation(plan, {});
  const BoardRun& board = boardOf(outcome.run, "S1");
  EXPECT_EQ(board.verdict, Verdict::fail);
  const CheckResult* state = find(board, "state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->verdict, Verdict::fail);
  EXPECT_EQ(state->measuredText, "2");
  EXPECT_EQ(state->reason, "the step ended in state 2");
  EXPECT_EQ(board.reason, "run Missing: no step \"Missing\" was loaded");
}

}  // namespace
}  // namespace varlo::station
