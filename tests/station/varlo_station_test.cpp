// `varlo station` as a test engineer runs it, against virtual boards of the
// test process: the exit status, the summary, the reports (report.json,
// junit.xml that a CI system's parser takes, DNG files of failed
// pictures), one board failing or pulled out alone, Ctrl-C mid-run, and a
// wrong plan refused before any board is touched.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/varlo_run.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;
using test::runVarlo;
using test::VarloOutcome;

// What junitparser (a JUnit XML reader of Python's, from Debian) reads in a
// file: "testsuites CASES FAILED SKIPPED SUITES", counted from the test
// cases it finds, then "counts differ" when the file's own counts say
// otherwise; or its error.
std::string parsedXml(const fs::path& file) {
  const std::string script =
      "import sys\n"
      "from junitparser import JUnitXml, Failure, Skipped\n"
      "x = JUnitXml.fromfile(sys.argv[1])\n"
      "suites = list(x)\n"
      "cases = [c for s in suites for c in s]\n"
      "failed = sum(1 for c in cases if any(isinstance(r, Failure) for r in c.result))\n"
      "skipped = sum(1 for c in cases if any(isinstance(r, Skipped) for r in c.result))\n"
      "print(x._tag, len(cases), failed, skipped, len(suites))\n"
      "if (x.tests, x.failures, x.skipped) != (len(cases), failed, skipped): print('counts differ')\n"
      "for s in suites:\n"
      "    if (s.tests, s.failures, s.skipped) != (len(list(s)), sum(1 for c in s if any(isinstance(r, Failure) for r in c.result)), sum(1 for c in s if any(isinstance(r, Skipped) for r in c.result))): print('counts differ in', s.name)\n";
  const fs::path scriptFile = file.parent_path() / "read_junit.py";
  test::writeFile(scriptFile, script);
  const std::string command = "/usr/bin/python3 '" + scriptFile.string() + "' '" + file.string() + "' 2>&1";
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  fs::remove(scriptFile);
  return text;
}

class VarloStationTest : public test::BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    exportLocations();
  }

  // The example steps; "Sensor check" reads back 0x56 0x00, "Preview"
  // streams 640x480 colour bars.
  void writePlan(int frames, const std::string& extra = {}) {
    test::writeFile(work_.path() / "plan.toml",
                    "name = \"module test\"\n"
                    "steps = \"" + std::string(EXAMPLES_DIR) + "/steps/steps.cfg\"\n"
                    "identity = { device = 0x36, register = [0x30, 0x0a], count = 2 }\n"
                    "[[action]]\nrun = \"Sensor check\"\nstate = 2\nresult = [0x56, 0x00]\n"
                    "[[action]]\nname = \"chip id\"\ni2c_read = { device = 0x36, register = [0x30, 0x0a], count = 2 }\n"
                    "expect = [0x56, 0x00]\n"
                    "[[action]]\ngrab = \"Preview\"\nframes = " + std::to_string(frames) + "\n"
                    "mean = { \"*\" = [100.0, 155.0] }\n"
                    "colour_bars = { board = true, tolerance = 0.05 }\n" + extra);
  }

  VarloOutcome station(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"station", "plan.toml", "--no-db", "--report", "reports"};
    args.insert(args.end(), more.begin(), more.end());
    return runVarlo(args, work_.path());
  }

  // The one run folder under reports/.
  fs::path runFolder() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(work_.path() / "reports")) folders.push_back(entry.path());
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders.front();
  }

  nlohmann::json report() const { return nlohmann::json::parse(test::readFile(runFolder() / "report.json")); }

  static const nlohmann::json& boardOf(const nlohmann::json& report, const std::string& serial) {
    for (const nlohmann::json& b : report["boards"])
      if (b["serial"] == serial) return b;
    throw std::runtime_error("no board " + serial);
  }

  test::TempDir work_;
};

TEST_F(VarloStationTest, APassingPlanExitsZeroWithBothReports) {
  addBoard("V1", "Port_#0001.Hub_#0001");
  addBoard("V2", "Port_#0002.Hub_#0001");
  writePlan(3);
  const VarloOutcome run = station();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("board  serial  identity  verdict  failed checks or reason\n"
                         "0      V1      0000      pass     -\n"
                         "1      V2      0000      pass     -\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("station: module test: pass\n"), std::string::npos) << run.out;
  const fs::path folder = runFolder();
  EXPECT_NE(run.out.find("station: reports in reports/" + folder.filename().string() + " (report.json, junit.xml)"),
            std::string::npos)
      << run.out;
  // A line per change of action when standard error is not a terminal.
  EXPECT_NE(run.err.find("V1: grab Preview, picture 0/3; 4 passed, 0 failed\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("V2: pass; 11 passed, 0 failed\n"), std::string::npos) << run.err;
  const nlohmann::json json = report();
  EXPECT_EQ(json["run"]["verdict"], "pass");
  EXPECT_EQ(json["run"]["plan_name"], "module test");
  EXPECT_EQ(json["boards"].size(), 2u);
  EXPECT_EQ(boardOf(json, "V2")["checks"].size(), 11u);
  // 11 checks a board, two suites.
  EXPECT_EQ(parsedXml(folder / "junit.xml"), "testsuites 22 0 0 2\n");
  EXPECT_FALSE(fs::exists(folder / "V1"));

  // --json: the report on standard output, every text on standard error.
  const VarloOutcome json2 = runVarlo({"station", "plan.toml", "--no-db", "--report", "again", "--json"}, work_.path());
  EXPECT_EQ(json2.status, 0) << json2.err;
  const nlohmann::json printed = nlohmann::json::parse(json2.out);
  EXPECT_EQ(printed["run"]["verdict"], "pass");
  EXPECT_EQ(printed["boards"].size(), 2u);
  EXPECT_NE(json2.err.find("station: module test: pass\n"), std::string::npos) << json2.err;
}

// One board's colour-bar result byte set: that board alone fails, its
// judged picture kept as DNG with its record; exit 1.
TEST_F(VarloStationTest, OneBoardFailingACheckFailsAloneWithItsPictureKept) {
  addBoard("V1", "Port_#0001.Hub_#0001");
  addBoard("V2", "Port_#0002.Hub_#0001").firmware().setColorBarResult(9);
  addBoard("V3", "Port_#0003.Hub_#0001");
  writePlan(2);
  const VarloOutcome run = station();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("1      V2      0000      fail     grab Preview: colour bars (board)\n"), std::string::npos)
      << run.out;
  const fs::path folder = runFolder();
  const nlohmann::json json = report();
  EXPECT_EQ(json["run"]["verdict"], "fail");
  EXPECT_EQ(boardOf(json, "V1")["verdict"], "pass");
  EXPECT_EQ(boardOf(json, "V3")["verdict"], "pass");
  const nlohmann::json& failed = boardOf(json, "V2");
  EXPECT_EQ(failed["verdict"], "fail");
  int failures = 0;
  for (const nlohmann::json& c : failed["checks"]) {
    if (c["verdict"] != "fail") continue;
    ++failures;
    EXPECT_EQ(c["check"], "colour bars (board)");
    EXPECT_EQ(c["measured"], 9.0);
    EXPECT_EQ(c["files"], (nlohmann::json{"V2/2-colour-bars-board-1.dng", "V2/2-colour-bars-board-1.json"}));
  }
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(test::readFile(folder / "V2/2-colour-bars-board-1.dng").substr(0, 4), std::string("II*\0", 4));
  const nlohmann::json record = nlohmann::json::parse(test::readFile(folder / "V2/2-colour-bars-board-1.json"));
  EXPECT_EQ(record["serial"], "V2");
  EXPECT_EQ(record["outcome"], "whole");
  EXPECT_FALSE(fs::exists(folder / "V1"));
  EXPECT_EQ(parsedXml(folder / "junit.xml"), "testsuites 33 1 0 3\n");
}

TEST_F(VarloStationTest, ABoardPulledOutMidGrabFailsWithTheReasonWhileTheOtherPasses) {
  addBoard("V1", "Port_#0001.Hub_#0001");
  addBoard("V2", "Port_#0002.Hub_#0001").disconnectAtPicture(20000);
  writePlan(3);
  const VarloOutcome run = station();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const nlohmann::json json = report();
  EXPECT_EQ(boardOf(json, "V1")["verdict"], "pass");
  const nlohmann::json& gone = boardOf(json, "V2");
  EXPECT_EQ(gone["verdict"], "fail");
  EXPECT_NE(gone["reason"].get<std::string>().find("(serial V2) was pulled out"), std::string::npos) << gone;
  EXPECT_EQ(gone["checks"].back()["check"], "whole");
  EXPECT_EQ(gone["checks"].back()["verdict"], "fail");
  EXPECT_NE(run.out.find("was pulled out"), std::string::npos) << run.out;
  // The board's failure is a test case of its own for CI.
  EXPECT_EQ(parsedXml(runFolder() / "junit.xml"), "testsuites 17 2 0 2\n");
}

// Ctrl-C while both boards grab: exit 1, the run interrupted, nothing of
// the grab passed, the reports written.
TEST_F(VarloStationTest, CtrlCEndsTheRunWithNothingPassedThatDidNotFinish) {
  addBoard("V1", "Port_#0001.Hub_#0001");
  addBoard("V2", "Port_#0002.Hub_#0001");
  writePlan(100000);
  const pid_t pid = test::startVarlo({"station", "plan.toml", "--no-db", "--report", "reports"}, work_.path());
  ASSERT_GT(pid, 0);
  const auto grabbing = [&] {
    const std::string err = test::readFile(work_.path() / "varlo.err");
    return err.find("V1: grab Preview") != std::string::npos && err.find("V2: grab Preview") != std::string::npos;
  };
  for (int i = 0; i < 3000 && !grabbing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(grabbing());
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const VarloOutcome run = test::finishVarlo(pid, work_.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("station: module test: incomplete (interrupted)\n"), std::string::npos) << run.out;
  const nlohmann::json json = report();
  EXPECT_EQ(json["run"]["interrupted"], true);
  EXPECT_EQ(json["run"]["verdict"], "incomplete");
  for (const nlohmann::json& board : json["boards"]) {
    EXPECT_EQ(board["verdict"], "incomplete") << board;
    EXPECT_EQ(board["reason"], "interrupted");
    for (const nlohmann::json& c : board["checks"])
      if (c["action"] == "grab Preview") {
        EXPECT_NE(c["verdict"], "pass") << c;
      }
  }
  EXPECT_EQ(parsedXml(runFolder() / "junit.xml").substr(0, 11), "testsuites ");
}

// A board that another program holds when the station starts (another
// station, or its search for boards) is waited for, then run.
TEST_F(VarloStationTest, ABoardHeldByAnotherProgramIsWaitedFor) {
  addBoard("V1", "Port_#0001.Hub_#0001");
  writePlan(100000);
  const pid_t holder = test::startVarlo({"station", "plan.toml", "--no-db", "--report", "reports"}, work_.path());
  ASSERT_GT(holder, 0);
  const auto says = [](const fs::path& file, const std::string& text) {
    return test::readFile(file).find(text) != std::string::npos;
  };
  for (int i = 0; i < 3000 && !says(work_.path() / "varlo.err", "V1: grab Preview"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(says(work_.path() / "varlo.err", "V1: grab Preview"));

  // The second station grabs two pictures.
  const fs::path second = work_.path() / "second";
  fs::create_directories(second);
  writePlan(2);
  fs::copy_file(work_.path() / "plan.toml", second / "plan.toml");
  const pid_t waiter =
      test::startVarlo({"station", "plan.toml", "--serial", "V1", "--no-db", "--report", "reports"}, second);
  ASSERT_GT(waiter, 0);
  for (int i = 0; i < 3000 && !says(second / "varlo.err", "in use by another program; waiting"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(says(second / "varlo.err", "station: board 0 (serial V1, location port_#0001.hub_#0001) is in use by "
                                         "another program; waiting for it (at most 5 s)\n"))
      << test::readFile(second / "varlo.err");
  ASSERT_EQ(::kill(holder, SIGINT), 0);
  EXPECT_EQ(test::finishVarlo(holder, work_.path()).status, 1);
  const VarloOutcome waited = test::finishVarlo(waiter, second);
  EXPECT_EQ(waited.status, 0) << waited.out << waited.err;
}

// A plan with faults is refused whole, each fault with its place, before
// any board is touched; `station check` says the same with status 1.
TEST_F(VarloStationTest, AWrongPlanTouchesNoBoard) {
  sim::BoardModel& board = addBoard("V1", "Port_#0001.Hub_#0001");
  writePlan(0, "frobnicate = 1\n");
  const VarloOutcome run = station();
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("plan.toml:", 0), 0u) << run.err;
  // Both faults: the frame count and the unknown key.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
  EXPECT_NE(run.err.find("varlo: station: plan.toml: the plan is refused; no board was touched\n"), std::string::npos);
  EXPECT_EQ(board.frameCount(), 0u);
  EXPECT_FALSE(fs::exists(work_.path() / "reports"));

  const VarloOutcome check = runVarlo({"station", "check", "plan.toml"}, work_.path());
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, run.err.substr(0, run.err.find("varlo: station:")));
  writePlan(2);
  const VarloOutcome good = runVarlo({"station", "check", "plan.toml"}, work_.path());
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "plan.toml: plan \"module test\", 3 actions, steps " + std::string(EXAMPLES_DIR) +
                          "/steps/steps.cfg\n");
  EXPECT_EQ(board.frameCount(), 0u);
}

// The run recorded in a SQLite file as it happens, and the yield read back
// by `station summary`.
TEST_F(VarloStationTest, TheRunIsRecordedAndTheSummaryReadsIt) {
  addBoard("V1", "Port_#0001.Hub_#0001");
  addBoard("V2", "Port_#0002.Hub_#0001").firmware().setColorBarResult(3);
  writePlan(1);
  const std::string db = (work_.path() / "results.sqlite").string();
  // Before any run there is nothing to sum up: said, not shown as 0 runs,
  // and no empty database is left behind.
  const VarloOutcome none = runVarlo({"station", "summary", "--db", db}, work_.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "varlo: station: results database: there is no results database at \"" + db +
                          "\": no run has been recorded there\n");
  EXPECT_FALSE(fs::exists(db));
  const VarloOutcome run = runVarlo({"station", "plan.toml", "--db", db, "--report", "reports"}, work_.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("station: results recorded in SQLite " + db + "\n"), std::string::npos) << run.out;

  const VarloOutcome summary = runVarlo({"station", "summary", "--db", db, "--json"}, work_.path());
  ASSERT_EQ(summary.status, 0) << summary.err;
  const nlohmann::json json = nlohmann::json::parse(summary.out);
  EXPECT_EQ(json["runs"], 1);
  const auto line = [&](const char* list, const std::string& key) {
    for (const nlohmann::json& l : json[list])
      if (l["key"] == key) return l;
    return nlohmann::json();
  };
  EXPECT_EQ(line("by_board", "V1")["passed"], 1) << json;
  EXPECT_EQ(line("by_board", "V2")["failed"], 1) << json;
  const nlohmann::json bars = line("by_check", "grab Preview: colour bars (board)");
  EXPECT_EQ(bars["passed"], 1) << json;
  EXPECT_EQ(bars["failed"], 1) << json;
  EXPECT_EQ(bars["yield"], 50.0);
  // As a table for a person, of one plan's runs.
  const VarloOutcome text = runVarlo({"station", "summary", "--db", db, "--plan", "module test"}, work_.path());
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("SQLite " + db + ", plan \"module test\": 1 run\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("grab Preview: colour bars (board)        1        1           0   50.0%\n"),
            std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace varlo
