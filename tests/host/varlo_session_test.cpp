// varlo as a user runs it against virtual boards: a load or a run that did
// not do what was asked fails with a message in the user's terms, boards
// are told apart by serial and location, steps run by number in a new
// process, a grab of several pictures keeps each one, and --json gives
// what scripts read.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/varlo_run.h"
#include "sim/test_pattern.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;
using test::runVarlo;
using test::VarloOutcome;

// The size and FORMAT written into stream.txt, reused below to rebuild the expected test pattern;
// at 2 bytes a pixel for FORMAT 5, one picture is 64 × 128 × 2 = 16384 bytes.
constexpr uint32_t kWidth = 64, kHeight = 128, kFormat = 5;

// Fixture that gives every test a fresh step directory under its own work folder and runs varlo
// there, so relative output names such as frame.raw land in work_.
class VarloSessionTest : public test::BoardFixture {
 protected:
  // The base SetUp comes first; exportLocations and the step files then follow for every test.
  void SetUp() override {
    BoardFixture::SetUp();
    exportLocations();
    // steps_ must be set before writeSteps, which writes into it.
    steps_ = work_.path() / "steps";
    writeSteps();
  }

  // The step directory, written afresh.
  void writeSteps() {
    // remove_all before create_directory lets a test that deletes or replaces files call this
    // again for each case and start from the full set.
    fs::remove_all(steps_);
    fs::create_directory(steps_);
    // A header line, four script names, a line starting with "-" that the listings later show as
    // the reserved step 1, and a "setting|register" pair that becomes step 4; a load of this is
    // expected to report 4 scripts as 5 steps.
    test::writeFile(steps_ / "steps.cfg",
                    "[Varlo test steps Configure]\ncheck.txt\n-reserved test step\nstream.txt\nslow.txt\n"
                    "front_setting.txt|front.ovt\n");
    // The $ALIAS gives this step a display name, so it is listed as Check by display name and as
    // check.txt by file name.
    test::writeFile(steps_ / "check.txt", "[SETTING]\n$ALIAS = Check\nI2C_ADDR = 0x36\n[CONTROL]\nPWR : 1\n");
    // The only stream step using kWidth, kHeight and kFormat; it has no $ALIAS, so its display
    // name is its file name, stream.txt.
    test::writeFile(steps_ / "stream.txt", "[SETTING]\nI2C_ADDR = 0x20\nPIC_WIDTH = " + std::to_string(kWidth) +
                                               "\nPIC_HEIGHT = " + std::to_string(kHeight) + "\nFORMAT = " +
                                               std::to_string(kFormat) + "\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
    // DELAY : 3000 is meant to outlast the 1 s --timeout of AStepThatDoesNotFinishInTimeFails.
    test::writeFile(steps_ / "slow.txt", "[SETTING]\n$ALIAS = Slow\n[CONTROL]\nDELAY : 3000\n");
    // Two lines after [STREAM_OFF] that a pair's merge leaves out.
    test::writeFile(steps_ / "front_setting.txt",
                    "[SETTING]\nPIC_WIDTH = 32\nPIC_HEIGHT = 16\nFORMAT = 1\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\n"
                    "RST : 0\nPWR : 0\n");
    // The register file of the pair; removing it is one of the unreadable-file cases below.
    test::writeFile(steps_ / "front.ovt", "6c 3a1c 05\n");
  }

  // The full path of steps.cfg, given to every load.
  std::string directory() const { return (steps_ / "steps.cfg").string(); }
  // Where varlo remembers the step names of a board's last load.
  fs::path stepNamesFile(const std::string& serial) const {
    // For serial M1 this is <state>/varlo/step-names/M1.json; tests read, delete or overwrite it
    // to control what a later process remembers.
    return state_.path() / "varlo" / "step-names" / (serial + ".json");
  }
  // Runs varlo to its end with work_ as its working directory, so varlo.out, varlo.err and any
  // relative -o name are found there.
  VarloOutcome varlo(const std::vector<std::string>& args) { return runVarlo(args, work_.path()); }

  test::TempDir work_;
  fs::path steps_;
};

// Each path that yields no steps ends the run with status 1 and a message, and the command after
// the load never runs.
TEST_F(VarloSessionTest, ALoadThatLoadsNothingFails) {
  addBoard("L1", "Port_#0001.Hub_#0001");
  // One case: what it tests for the trace, the path given to load, and the message expected in
  // standard error.
  struct Case {
    std::string what, path, message;
  };
  const std::string script = (steps_ / "stream.txt").string();
  // Three kinds of bad path: a file that is not there, the step folder itself, and a script whose
  // first line is not the step directory header.
  const Case cases[] = {
      {"a file that does not exist", (steps_ / "none.cfg").string(),
       "varlo: cannot read the step directory file \"" + (steps_ / "none.cfg").string() + "\"\n"},
      {"a folder", steps_.string(), "varlo: cannot read the step directory file \"" + steps_.string() + "\"\n"},
      {"a script instead of a step directory file", script,
       "varlo: \"" + script + "\" lists no step (a step directory file begins with \"[Varlo test steps Configure]\")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "steps" follows the load only so its absence can be checked: its output would contain "by
    // display name".
    const VarloOutcome run = varlo({"load", c.path, "steps"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The command after it does not run.
    EXPECT_EQ(run.out.find("by display name"), std::string::npos) << run.out;
  }
}

TEST_F(VarloSessionTest, ALoadWarnsOfLinesThatThePairsMergeLeavesOut) {
  addBoard("L1", "Port_#0001.Hub_#0001");
  // Four scripts (check, stream, slow, front_setting) as 5 steps, because the reserved line adds a
  // step with no script.
  const VarloOutcome run = varlo({"load", directory()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("loaded 4 scripts as 5 steps (result 0)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("varlo: warning: the load leaves out 2 lines after [STREAM_OFF] in \"" +
                         (steps_ / "front_setting.txt").string() + "\" (first at line 8)\n"),
            std::string::npos)
      << run.err;
  // Without a terminal and without --verbose, no line per step.
  EXPECT_EQ(run.out.find("decodeTestStepFile"), std::string::npos) << run.out;
  // With -v each loaded script gets its own line in standard output, as here for stream.txt.
  const VarloOutcome verbose = varlo({"-v", "load", directory()});
  EXPECT_NE(verbose.out.find("  [board 0] decodeTestStepFile - load \"stream.txt\" to Varlo\n"), std::string::npos)
      << verbose.out;
}

TEST_F(VarloSessionTest, ALoadOfFilesThatCannotBeReadFailsAndNamesThem) {
  addBoard("L1", "Port_#0001.Hub_#0001");
  const std::string dir = directory();
  const auto path = [&](const char* name) { return (steps_ / name).string(); };
  struct Case {
    std::string what;
    std::vector<std::string> gone;  // files removed
    bool folder;                    // the first one made a folder instead
    std::string error;
  };
  // The third case drops two files; the error names only the first, slow.txt, and counts the other
  // as "1 more file".
  const Case cases[] = {
      {"a missing script", {"slow.txt"}, false,
       "varlo: the load of \"" + dir + "\" is not whole: \"" + path("slow.txt") + "\" cannot be read (nothing at that path)\n"},
      {"a folder in place of a script", {"slow.txt"}, true,
       "varlo: the load of \"" + dir + "\" is not whole: \"" + path("slow.txt") + "\" cannot be read (a folder)\n"},
      {"a script and a register file", {"slow.txt", "front.ovt"}, false,
       "varlo: the load of \"" + dir + "\" is not whole: \"" + path("slow.txt") +
           "\" cannot be read (nothing at that path), and 1 more file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores every file before each case, since the case before removed some.
    writeSteps();
    for (const std::string& name : c.gone) fs::remove(steps_ / name);
    // An empty folder takes the place of the first removed file, which the message reports as "(a
    // folder)".
    if (c.folder) fs::create_directory(steps_ / c.gone.front());
    const VarloOutcome run = varlo({"load", dir, "steps"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // Each file is warned of, then the load fails naming the first and why.
    for (const std::string& name : c.gone)
      EXPECT_NE(run.err.find("varlo: warning: \"" + path(name.c_str()) +
                             "\", listed in the step directory file, cannot be read; its step holds nothing\n"),
                std::string::npos)
          << run.err;
    // The failure is the last text in standard error, after one warning per removed file.
    EXPECT_TRUE(run.err.ends_with(c.error)) << run.err;
    // No result that reads as a success, and the command after it does not run.
    EXPECT_EQ(run.out, "load " + dir + "\n");
    // The pair merged nothing: no line of its setting file is left out.
    if (c.gone.size() > 1) {
      EXPECT_EQ(run.err.find("leaves out"), std::string::npos) << run.err;
    }
  }
}

TEST_F(VarloSessionTest, TheShippedExampleLoadsWithoutWarnings) {
  addBoard("E1", "Port_#0001.Hub_#0001");
  // EXAMPLES_DIR is a path given at build time; any text in standard error, warnings included,
  // fails this test.
  const VarloOutcome run = varlo({"load", (fs::path(EXAMPLES_DIR) / "steps" / "steps.cfg").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(VarloSessionTest, AStepThatDoesNotFinishInTimeFails) {
  addBoard("R1", "Port_#0001.Hub_#0001");
  // --timeout 1 bounds the wait for the Slow step; the result line shows state 1 and the error
  // says the step is still running.
  const VarloOutcome run = varlo({"load", directory(), "run", "Slow", "--timeout", "1"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("run \"Slow\": state 1,"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("varlo: run \"Slow\": the step did not finish within 1 s (state 1, running)\n"),
            std::string::npos)
      << run.err;
}

TEST_F(VarloSessionTest, RunAndGrabWithoutALoadSayWhatIsMissing) {
  addBoard("R1", "Port_#0001.Hub_#0001");
  // A fresh process with no load has no names to resolve "Check" against, and nothing has run for
  // grab to take a picture from.
  const VarloOutcome run = varlo({"run", "Check"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "varlo: run \"Check\": no steps are loaded in this run of varlo; load a step directory first "
            "(varlo load DIR run NAME), or run a step by number (varlo run N)\n");
  const VarloOutcome grab = varlo({"grab", "-o", "x.raw"});
  EXPECT_EQ(grab.status, 1);
  EXPECT_EQ(grab.err,
            "varlo: grab: no step has run in this run of varlo; run a stream step first (varlo load DIR run NAME "
            "grab, or varlo run N grab)\n");
}

TEST_F(VarloSessionTest, ANewProcessListsRunsAndGrabsTheBoardsStepsByNumber) {
  sim::BoardModel& board = addBoard("N1", "Port_#0001.Hub_#0001");
  // The load writes the names record; deleting it makes the next process fall back to the board's
  // steps by number.
  ASSERT_EQ(varlo({"load", directory()}).status, 0);
  // Without the names that the load remembered, the board's steps by number.
  ASSERT_TRUE(fs::remove(stepNamesFile("N1")));
  const VarloOutcome steps = varlo({"steps"});
  EXPECT_EQ(steps.status, 0) << steps.err;
  // The board still holds all 5 steps, reserved included, with kinds and sizes from the board:
  // step 2 is 64x128 FORMAT 5 from stream.txt, step 4 is 32x16 FORMAT 1 from front_setting.txt.
  EXPECT_EQ(steps.out,
            "the board holds 5 steps; names come with a load (varlo load DIR steps)\n"
            "  step 0   control  0x0 FORMAT 0\n"
            "  step 1   reserved 0x0 FORMAT 0\n"
            "  step 2   stream   64x128 FORMAT 5 SGRBG10\n"
            "  step 3   control  0x0 FORMAT 0\n"
            "  step 4   stream   32x16 FORMAT 1 SBGGR8\n");
  const VarloOutcome json = varlo({"steps", "--json"});
  // Without names the JSON says "loaded":false and lists the steps under "stored", with
  // format_name null for FORMAT 0.
  EXPECT_EQ(json.out,
            "{\"loaded\":false,\"stored\":[{\"step\":0,\"kind\":\"control\",\"width\":0,\"height\":0,\"format\":0,\"format_name\":null},"
            "{\"step\":1,\"kind\":\"reserved\",\"width\":0,\"height\":0,\"format\":0,\"format_name\":null},"
            "{\"step\":2,\"kind\":\"stream\",\"width\":64,\"height\":128,\"format\":5,\"format_name\":\"SGRBG10\"},"
            "{\"step\":3,\"kind\":\"control\",\"width\":0,\"height\":0,\"format\":0,\"format_name\":null},"
            "{\"step\":4,\"kind\":\"stream\",\"width\":32,\"height\":16,\"format\":1,\"format_name\":\"SBGGR8\"}]}\n");

  // Step 2 by number; the picture's size and FORMAT come from the board.
  const VarloOutcome grab = varlo({"run", "2", "grab", "-o", "frame.raw"});
  ASSERT_EQ(grab.status, 0) << grab.out << grab.err;
  // A step run by number is named by its number.
  EXPECT_TRUE(grab.out.starts_with("run 2: state ")) << grab.out;
  // 16384 bytes is 64 × 128 × 2, the board's size and FORMAT for step 2.
  EXPECT_NE(grab.out.find("grab: 1 picture of 16384 bytes (64x128, FORMAT 5 SGRBG10)\n"), std::string::npos) << grab.out;
  // The file must equal the pattern for the board model's latest picture count, so the grab is
  // expected to keep the newest picture.
  const std::vector<uint8_t> expected = sim::makeTestPattern(kWidth, kHeight, kFormat, board.picturesSent());
  EXPECT_TRUE(test::readFile(work_.path() / "frame.raw") == std::string(expected.begin(), expected.end()));

  // The 5 steps are numbered 0 to 4, so 5 is the first number out of range.
  const VarloOutcome beyond = varlo({"run", "5"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err, "varlo: run 5: the board holds 5 steps, numbered from 0\n");
}

TEST_F(VarloSessionTest, AGrabOfSeveralPicturesKeepsEachInANumberedFile) {
  sim::BoardModel& board = addBoard("G1", "Port_#0001.Hub_#0001");
  // -o takes a printf-style pattern; %02d names the pictures frame-00.raw, frame-01.raw and
  // frame-02.raw.
  const VarloOutcome run =
      varlo({"load", directory(), "run", "stream.txt", "grab", "--frames", "3", "-o", "frame-%02d.raw"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const uint32_t last = board.picturesSent();
  for (uint32_t n = 0; n < 3; ++n) {
    // The three files hold the last three pictures sent: if picturesSent() is 10, they hold the
    // patterns for 8, 9 and 10.
    const std::vector<uint8_t> expected = sim::makeTestPattern(kWidth, kHeight, kFormat, last - 2 + n);
    EXPECT_TRUE(test::readFile(work_.path() / ("frame-0" + std::to_string(n) + ".raw")) ==
                std::string(expected.begin(), expected.end()))
        << "picture " << n;
  }
  // --frames 3 stops at three files; a fourth would be frame-03.raw.
  EXPECT_FALSE(fs::exists(work_.path() / "frame-03.raw"));
  EXPECT_NE(run.out.find("grab: 3 raw frames written to frame-00.raw ... frame-02.raw\n"), std::string::npos)
      << run.out;
}

TEST_F(VarloSessionTest, CtrlCEndsAGrabWithTheSummaryOfWhatWasWritten) {
  addBoard("C1", "Port_#0001.Hub_#0001");
  // A million frames keeps the grab going until the interrupt; %07d gives names such as
  // f-0000002.raw.
  const pid_t pid = test::startVarlo(
      {"load", directory(), "run", "stream.txt", "grab", "--frames", "1000000", "-o", "f-%07d.raw"}, work_.path());
  ASSERT_GT(pid, 0);
  // Some pictures are written before the interrupt.
  const fs::path third = work_.path() / "f-0000002.raw";
  // Polls up to 3000 times 10 ms, about 30 s, for the third picture, so some pictures exist before
  // SIGINT.
  for (int i = 0; i < 3000 && !fs::exists(third); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(third));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const VarloOutcome run = test::finishVarlo(pid, work_.path());
  // A normal exit with status 130, not death by SIGINT as in the interrupt test: the grab handles
  // the interrupt itself and prints its summary.
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  size_t files = 0;
  // varlo.out and varlo.err sit in the same folder but are not .raw, so only the pictures are
  // counted.
  for (const auto& entry : fs::directory_iterator(work_.path())) files += entry.path().extension() == ".raw";
  // The summary counts exactly the files there are, each whole.
  EXPECT_NE(run.out.find("grab: interrupted after " + std::to_string(files) + " of 1000000 pictures\n"),
            std::string::npos)
      << run.out;
  // The last name is padded to seven digits: with 12 files the last index 11 gets 7 − 2 = 5 zeros,
  // f-0000011.raw; with 1 file "frame" takes no s.
  EXPECT_NE(run.out.find(" raw frame" + std::string(files == 1 ? "" : "s") + " written to f-0000000.raw ... f-" +
                         std::string(7 - std::to_string(files - 1).size(), '0') + std::to_string(files - 1) +
                         ".raw\n"),
            std::string::npos)
      << run.out;
  // The first picture must be whole, 64 × 128 × 2 = 16384 bytes, even though the run was cut
  // short.
  EXPECT_EQ(fs::file_size(work_.path() / "f-0000000.raw"), size_t{kWidth} * kHeight * 2);
}

TEST_F(VarloSessionTest, JsonOfNamesThatAreNotUtf8StillParses) {
  addBoard("U1", "Port_#0001.Hub_#0001");
  // A step folder, a script's file name and its display name with bytes that
  // are not UTF-8 (Latin-1 e-acute, a lone continuation byte, 0xFF).
  const fs::path folder = work_.path() / "st\xffps";
  // The folder name, the script's file name and its $ALIAS each carry bytes that are not UTF-8.
  fs::create_directory(folder);
  test::writeFile(folder / "steps.cfg", "[Varlo test steps Configure]\ncaf\xe9.txt\n");
  test::writeFile(folder / "caf\xe9.txt", "[SETTING]\n$ALIAS = Bad\x80Name\n[CONTROL]\nPWR : 1\n");
  const VarloOutcome run = varlo({"load", (folder / "steps.cfg").string(), "steps", "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Keeps the output from the first brace on, where the JSON object begins.
  const std::string json = run.out.substr(run.out.find('{'));
  // Each bad byte reads as U+FFFD; the rest of the output is as for any name.
  EXPECT_EQ(json,
            "{\"loaded\":true,\"by_display_name\":[{\"step\":0,\"name\":\"Bad\xef\xbf\xbdName\",\"width\":0,"
            "\"height\":0,\"format\":0,\"format_name\":null}],\"by_file_name\":[{\"step\":0,\"name\":\"caf"
            "\xef\xbf\xbd.txt\",\"width\":0,\"height\":0,\"format\":0,\"format_name\":null}]}\n");
  nlohmann::json parsed;
  // The exact text must also parse, and the parsed names must come back with the replacement
  // bytes.
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
  EXPECT_EQ(parsed["by_file_name"][0]["name"], "caf\xef\xbf\xbd.txt");
  EXPECT_EQ(parsed["by_display_name"][0]["name"], "Bad\xef\xbf\xbdName");
}

TEST_F(VarloSessionTest, BoardsAreToldApartBySerialAndLocation) {
  addBoard("ALPHA", "Port_#0001.Hub_#0001");
  addBoard("BETA", "Port_#0002.Hub_#0001");
  const VarloOutcome boards = varlo({"boards"});
  // The listing lower-cases each location ("Port_#0001.Hub_#0001" becomes "port_#0001.hub_#0001")
  // and gives every board an index and a port.
  EXPECT_EQ(boards.out,
            "2 boards\n"
            "index  port  state   serial  location\n"
            "0      1     closed  ALPHA   port_#0001.hub_#0001\n"
            "1      2     closed  BETA    port_#0002.hub_#0001\n");
  const VarloOutcome json = varlo({"boards", "--json"});
  EXPECT_EQ(json.out,
            "[{\"index\":0,\"port\":1,\"state\":\"closed\",\"serial\":\"ALPHA\",\"location\":\"port_#0001.hub_#0001\"},"
            "{\"index\":1,\"port\":2,\"state\":\"closed\",\"serial\":\"BETA\",\"location\":\"port_#0002.hub_#0001\"}]\n");
  struct Case {
    std::vector<std::string> choice;
    std::string serial;
  };
  // A serial as a separate or an =-joined argument, a location in its original case, or an index
  // with -b; each must select the board whose serial info --json reports.
  const Case cases[] = {
      {{"--serial", "BETA"}, "BETA"},
      {{"--serial=ALPHA"}, "ALPHA"},
      {{"--location", "Port_#0002.Hub_#0001"}, "BETA"},
      {{"-b", "1"}, "BETA"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.choice;
    // The choice comes first and info --json after it.
    args.insert(args.end(), {"info", "--json"});
    const VarloOutcome info = varlo(args);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"serial\":\"" + c.serial + "\""), std::string::npos) << info.out;
  }
  // A board that is not there: the message lists the boards that are.
  const std::string found = " among the 2 found: board 0 (serial ALPHA, location port_#0001.hub_#0001), "
                            "board 1 (serial BETA, location port_#0002.hub_#0001)\n";
  const struct {
    std::vector<std::string> choice;
    std::string err;
  } missingCases[] = {
      {{"--serial", "GAMMA"}, "varlo: no board with serial GAMMA" + found},
      {{"--location", "Port_#0009.Hub_#0001"}, "varlo: no board at USB location Port_#0009.Hub_#0001" + found},
      {{"-b", "2"}, "varlo: no board 2" + found},
  };
  // Each unknown board makes open fail with status 1, and the message lists both boards that were
  // found.
  for (const auto& c : missingCases) {
    std::vector<std::string> args = c.choice;
    args.push_back("open");
    const VarloOutcome missing = varlo(args);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, c.err);
  }
}

TEST_F(VarloSessionTest, ABoardHeldByAnotherProgramIsListedInUseWithItsPort) {
  // The long serial widens the serial column; this board is added first but sits on port 2.
  addBoard("FIRST-BOARD-OF-A-LONG-SERIAL", "Port_#0002.Hub_#0001");
  addBoard("H1", "Port_#0001.Hub_#0001");
  // The port numbers are given in the order the boards are found.
  const VarloOutcome before = varlo({"boards", "--json"});
  const nlohmann::json found = nlohmann::json::parse(before.out);
  ASSERT_EQ(found.size(), 2u) << before.out;
  // The order the boards are found in is not taken as fixed: held is whichever index H1 got.
  const int held = found[0]["serial"] == "H1" ? 0 : 1;
  const int port = found[held]["port"];
  // This test process holds the board open.
  ASSERT_EQ(lookingViewableVarlos(), 2);
  ASSERT_GE(bInitUsbDevice(held, nullptr), 0);
  const VarloOutcome boards = varlo({"boards"});
  // The columns are as wide as the longest serial; the held board has its port.
  const std::string line = std::to_string(held) + "      " + std::to_string(port) +
                           "     in use  H1                            port_#0001.hub_#0001  (in use by another program)\n";
  EXPECT_NE(boards.out.find("index  port  state   serial                        location\n"), std::string::npos)
      << boards.out;
  EXPECT_NE(boards.out.find(line), std::string::npos) << boards.out;
  const VarloOutcome json = varlo({"boards", "--json"});
  const nlohmann::json listed = nlohmann::json::parse(json.out);
  EXPECT_EQ(listed[held]["port"], port);
  EXPECT_EQ(listed[held]["state"], "in use");
  // The JSON gives the port, the state "in use" and the reason in "why".
  EXPECT_EQ(listed[held]["why"], "in use by another program");
  // Opening the held board by its index fails with the same reason.
  const VarloOutcome open = varlo({"-b", std::to_string(held), "open"});
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find("varlo: cannot open board " + std::to_string(held) +
                          ": in use by another program (result -9)\n"),
            std::string::npos)
      << open.err;
}

// With --json (or grab -o -) anywhere on the line, standard output carries
// that data only: every text goes to standard error.
TEST_F(VarloSessionTest, JsonLinesKeepStandardOutputForJson) {
  addBoard("J1", "Port_#0001.Hub_#0001");
  struct Case {
    std::vector<std::string> args;
    size_t jsonLines;
    std::string text;  // a text that goes to standard error instead
  };
  const std::string dir = directory();
  // Each case: the command line, how many JSON lines standard output must hold, and a text
  // expected in standard error instead.
  const Case cases[] = {
      {{"load", dir, "steps", "--json"}, 1, "loaded 4 scripts as 5 steps (result 0)\n"},
      {{"-q", "load", dir, "steps", "--json"}, 1, "loaded 4 scripts as 5 steps (result 0)\n"},
      {{"load", dir, "run", "Check", "info", "--json"}, 1, "run \"Check\": state 2,"},
      {{"open", "boards", "--json", "formats", "--json"}, 2, "open board 0 of 1: result 0, state ready\n"},
      {{"-v", "load", dir, "boards", "--json"}, 1, "  [board 0] decodeTestStepFile - load \"stream.txt\" to Varlo\n"},
  };
  for (const Case& c : cases) {
    // The first two arguments tell the cases apart in the trace.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const VarloOutcome run = varlo(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    size_t lines = 0;
    // Walks standard output line by line; each line must end in '\n' and hold exactly one JSON
    // value.
    for (size_t at = 0; at < run.out.size();) {
      const size_t end = run.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << run.out;
      EXPECT_TRUE(nlohmann::json::accept(run.out.substr(at, end - at))) << run.out;
      ++lines, at = end + 1;
    }
    EXPECT_EQ(lines, c.jsonLines) << run.out;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
  }
}

TEST_F(VarloSessionTest, FormatsAreListedByNameWithTheirLayout) {
  const VarloOutcome text = varlo({"formats"});
  EXPECT_EQ(text.status, 0);
  // The text table starts with its heading and then FORMAT 1.
  EXPECT_TRUE(text.out.starts_with("FORMAT  name           kind              bits   bytes/pixel     Bayer order\n"
                                   "1       SBGGR8         Bayer             8      1               BGGR\n"))
      << text.out;
  for (const char* line : {"5       SGRBG10        Bayer             10     2               GRBG\n",
                           "9       SGRBG10_DPCM8  DPCM-coded Bayer  10     1               GRBG\n",
                           "14      RGB565         RGB565            5/6/5  2               -\n",
                           "16      YUYV           YUV 4:2:2         8      2               -\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
  const VarloOutcome json = varlo({"formats", "--json"});
  const nlohmann::json all = nlohmann::json::parse(json.out);
  // The JSON lists 16 formats; all[4] must be FORMAT 5 with its template name and layout.
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[4], nlohmann::json::parse(R"({"format":5,"name":"SGRBG10","template_name":"FMT_SGRBG10_1X10",)"
                                          R"("kind":"Bayer","bits":10,"bytes_per_pixel":2,"bayer_order":"GRBG"})"));
  // The last entry has a null bayer_order.
  EXPECT_EQ(all[15]["bayer_order"], nullptr);
}

TEST_F(VarloSessionTest, GrabToStandardOutputGivesTheRawPicturesThere) {
  sim::BoardModel& board = addBoard("O1", "Port_#0001.Hub_#0001");
  // "-o -" sends the raw pictures to standard output, so the summary goes to standard error.
  const VarloOutcome run = varlo({"load", directory(), "run", "stream.txt", "grab", "--frames", "3", "-o", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected;
  // Standard output must be the last three pictures back to back, 3 × 16384 = 49152 bytes.
  for (uint32_t n = 0; n < 3; ++n) {
    const std::vector<uint8_t> picture = sim::makeTestPattern(kWidth, kHeight, kFormat, board.picturesSent() - 2 + n);
    expected.append(picture.begin(), picture.end());
  }
  EXPECT_TRUE(run.out == expected) << run.out.size() << " bytes";
  EXPECT_NE(run.err.find("grab: 3 raw frames written to standard output\n"), std::string::npos) << run.err;
}

TEST_F(VarloSessionTest, WatchJsonGivesOneObjectALine) {
  addBoard("W1", "Port_#0001.Hub_#0001");
  const pid_t pid = test::startVarlo({"watch", "--json"}, work_.path());
  ASSERT_GT(pid, 0);
  const fs::path out = work_.path() / "varlo.out";
  // Polls varlo.out for up to about 30 s; it never fails by itself, the final comparison does.
  const auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 3000 && test::readFile(out).find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  waitFor("\"present\"");
  // Started watching once the first line is out; the text goes to standard error.
  for (int i = 0; i < 3000 && test::readFile(work_.path() / "varlo.err").find("watching") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The second board is added only after "watching" appears, so it is reported as "arrived", not
  // as "present".
  addBoard("W2", "Port_#0002.Hub_#0001");
  waitFor("\"arrived\"");
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const VarloOutcome run = test::finishVarlo(pid, work_.path());
  // Unlike a load, watch keeps the interrupt and exits with status 0, its standard output holding
  // one JSON object a line.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"event\":\"present\",\"index\":0,\"port\":1,\"state\":\"closed\",\"serial\":\"W1\",\"location\":\"port_#0001.hub_#0001\"}\n"
            "{\"event\":\"arrived\",\"index\":1,\"port\":2,\"state\":\"closed\",\"serial\":\"W2\",\"location\":\"port_#0002.hub_#0001\"}\n");
}

// A board pulled out during a grab of many pictures: the progress line is
// ended, what was written is summed up as after Ctrl-C, and the board is
// named as pulled out.
TEST_F(VarloSessionTest, ABoardPulledOutMidGrabIsSaidSoAfterTheSummary) {
  struct Case {
    std::string what;
    bool midPicture;
  };
  // Both cases run in one test with different serials and ports; each board is removed at the end,
  // so the next case's board is again board 0, as the message expects.
  for (const Case& c : {Case{"in the middle of a picture", true}, Case{"between pictures", false}}) {
    SCOPED_TRACE(c.what);
    const std::string serial = c.midPicture ? "P1" : "P2";
    sim::BoardModel& board = addBoard(serial, c.midPicture ? "Port_#0001.Hub_#0001" : "Port_#0002.Hub_#0001");
    // A TempDir for each case keeps its pictures apart from the other case and from varlo.out and
    // varlo.err.
    const test::TempDir out;
    const pid_t pid = test::startVarlo({"-v", "--serial", serial, "load", directory(), "run", "stream.txt", "grab",
                                        "--frames", "1000000", "-o", (out.path() / "f-%07d.raw").string()},
                                       work_.path());
    ASSERT_GT(pid, 0);
    const fs::path third = out.path() / "f-0000002.raw";
    for (int i = 0; i < 3000 && !fs::exists(third); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(third));
    // The first case asks the board model to drop out during a picture with
    // disconnectAtPicture(5000); the second has the server disconnect the serial between pictures.
    if (c.midPicture) board.disconnectAtPicture(5000);
    else server_->disconnect(serial);
    const VarloOutcome run = test::finishVarlo(pid, work_.path());
    // A pulled-out board ends the run with status 1, not the 130 of Ctrl-C.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(out.path())) files += entry.path().extension() == ".raw";
    const std::string count = std::to_string(files);
    EXPECT_NE(run.out.find("grab: the board went away after " + count + " of 1000000 pictures\n"), std::string::npos)
        << run.out;
    // The written count matches the files actually in the folder.
    EXPECT_NE(run.out.find("grab: " + count + " raw frames written to "), std::string::npos) << run.out;
    // The last line says so, on a line of its own after the progress line.
    const std::string pulled = "varlo: grab: board 0 (serial " + serial + ") was pulled out";
    const size_t at = run.err.find(pulled);
    ASSERT_NE(at, std::string::npos) << run.err;
    // The character before the message must be a newline, so the progress line was ended first.
    EXPECT_TRUE(at > 0 && run.err[at - 1] == '\n') << run.err;
    // -v shows the progress line; " pictures" in standard error proves it was printed.
    EXPECT_NE(run.err.find(" pictures"), std::string::npos) << "the progress was shown: " << run.err;
    // The first newline after the message is the last byte of standard error: nothing follows it.
    EXPECT_EQ(run.err.find('\n', at), run.err.size() - 1) << run.err;
    server_->removeBoard(serial);
  }
}

// The names of a load reach later runs of varlo: listed with the board's
// sizes and FORMATs, and run by display name or file name.
TEST_F(VarloSessionTest, ALaterProcessListsAndRunsTheStepsOfTheLastLoadByName) {
  addBoard("M1", "Port_#0001.Hub_#0001");
  // The load stores the record, which must carry the "varlo-step-names" format tag.
  ASSERT_EQ(varlo({"load", directory()}).status, 0);
  const std::string record = test::readFile(stepNamesFile("M1"));
  EXPECT_NE(record.find("\"format\": \"varlo-step-names\""), std::string::npos) << record;

  const VarloOutcome steps = varlo({"steps"});
  EXPECT_EQ(steps.status, 0) << steps.err;
  // A later process lists the remembered names without any notice.
  EXPECT_EQ(steps.err, "");
  // The reserved step 1 has no name and is left out of both lists; the pair's step 4 is named
  // "front_setting.txt+front.ovt.txt" in both.
  EXPECT_EQ(steps.out,
            "names of the last load (" + directory() + "):\n"
            "by display name:\n"
            "  step 0   Check                            0x0    FORMAT 0\n"
            "  step 2   stream.txt                       64x128 FORMAT 5 SGRBG10\n"
            "  step 3   Slow                             0x0    FORMAT 0\n"
            "  step 4   front_setting.txt+front.ovt.txt  32x16  FORMAT 1 SBGGR8\n"
            "by file name:\n"
            "  step 0   check.txt                        0x0    FORMAT 0\n"
            "  step 2   stream.txt                       64x128 FORMAT 5 SGRBG10\n"
            "  step 3   slow.txt                         0x0    FORMAT 0\n"
            "  step 4   front_setting.txt+front.ovt.txt  32x16  FORMAT 1 SBGGR8\n");
  const nlohmann::json json = nlohmann::json::parse(varlo({"steps", "--json"}).out);
  EXPECT_EQ(json["loaded"], true);
  // "remembered" true marks names read from the record rather than from a load in this process.
  EXPECT_EQ(json["remembered"], true);
  EXPECT_EQ(json["by_display_name"][0]["name"], "Check");
  // by_file_name[1] is step 2, stream.txt, because step 1 is not listed.
  EXPECT_EQ(json["by_file_name"][1]["width"], 64);

  const VarloOutcome run = varlo({"run", "Check"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("run \"Check\": state 2"), std::string::npos) << run.out;
  // A stream step by file name, and its picture at the size the board holds.
  const VarloOutcome grab = varlo({"run", "stream.txt", "grab", "-o", "frame.raw"});
  ASSERT_EQ(grab.status, 0) << grab.out << grab.err;
  EXPECT_NE(grab.out.find("grab: 1 picture of 16384 bytes (64x128, FORMAT 5 SGRBG10)\n"), std::string::npos)
      << grab.out;
  const VarloOutcome missing = varlo({"run", "Nope"});
  EXPECT_EQ(missing.status, 1);
  // An unknown name fails and names the load it was looked up in.
  EXPECT_EQ(missing.err, "varlo: run \"Nope\": no step \"Nope\" was named by the last load of board 0 (\"" +
                             directory() + "\")\n");
}

// A board that another program loaded since: its remembered names are not
// used, and a run by name says so and fails.
TEST_F(VarloSessionTest, NamesOfABoardLoadedElsewhereSinceAreRefused) {
  addBoard("M2", "Port_#0001.Hub_#0001");
  ASSERT_EQ(varlo({"load", directory()}).status, 0);
  // Another program loads other steps (here the test process, which
  // remembers nothing): the stream step is now 32 pixels wide.
  test::writeFile(steps_ / "stream.txt", "[SETTING]\nPIC_WIDTH = 32\nPIC_HEIGHT = 128\nFORMAT = 5\n"
                                         "[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
  // The test process itself opens board 0, loads with LoadRegisterFiles and closes it; this load
  // writes no record, so the old record stays.
  ASSERT_EQ(lookingViewableVarlos(), 1);
  ASSERT_GE(bInitUsbDevice(0, nullptr), 0);
  ASSERT_EQ(LoadRegisterFiles(0, directory().c_str(), nullptr, 0), 0);
  CloseUsbDevice(0);
  freeVarlosInfoListQueue();

  // The same reason serves as the error of a run by name and as the notice of steps.
  const std::string elsewhere = "board 0 (serial M2) was loaded elsewhere since its steps were named by the load "
                                "of \"" + directory() + "\": load the step directory again to use step names";
  const VarloOutcome run = varlo({"run", "Check"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.err, "varlo: run \"Check\": " + elsewhere + "\n");
  // The steps by number, with the notice.
  const VarloOutcome steps = varlo({"steps"});
  EXPECT_EQ(steps.status, 0);
  EXPECT_EQ(steps.err, "varlo: notice: " + elsewhere + "\n");
  EXPECT_NE(steps.out.find("the board holds 5 steps; names come with a load"), std::string::npos) << steps.out;
  // Step 2 now shows 32x128, from the newer load.
  EXPECT_NE(steps.out.find("  step 2   stream   32x128 FORMAT 5 SGRBG10\n"), std::string::npos) << steps.out;
  // A load here names them again.
  ASSERT_EQ(varlo({"load", directory()}).status, 0);
  EXPECT_EQ(varlo({"run", "Check"}).status, 0);
}

// A record that cannot be used is ignored with a notice, whatever it holds.
TEST_F(VarloSessionTest, ARememberedRecordThatCannotBeReadIsIgnoredWithANotice) {
  addBoard("M3", "Port_#0001.Hub_#0001");
  ASSERT_EQ(varlo({"load", directory()}).status, 0);
  const fs::path file = stepNamesFile("M3");
  const std::string good = test::readFile(file);
  const struct {
    const char* what;
    std::string text, why;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), "not a JSON object"},
      {"binary", std::string("\0\xff\x01", 3), "not a JSON object"},
      {"another version", R"({"format": "varlo-step-names", "version": 99})",
       "format version 99, this program reads version 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites the record before each case.
    test::writeFile(file, c.text);
    const std::string notice =
        "varlo: notice: ignoring the step names remembered for serial M3 in " + file.string() + ": " + c.why + "\n";
    // steps still succeeds by number, with only the notice in standard error.
    const VarloOutcome steps = varlo({"steps"});
    EXPECT_EQ(steps.status, 0);
    EXPECT_EQ(steps.err, notice);
    EXPECT_NE(steps.out.find("the board holds 5 steps"), std::string::npos) << steps.out;
    // Run by name fails with the notice first, then the same message as when nothing was loaded.
    const VarloOutcome run = varlo({"run", "Check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, notice +
                           "varlo: run \"Check\": no steps are loaded in this run of varlo; load a step directory "
                           "first (varlo load DIR run NAME), or run a step by number (varlo run N)\n");
  }
}

}  // namespace
}  // namespace varlo
