// The load report: what a load did, item by item, as getLoadReportItem()
// hands it out, for step directories that load, load in part or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "scripts/step_loader.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

const char* kindName(int32_t kind) {
  switch (kind) {
    case VARLO_REPORT_OUTCOME: return "outcome";
    case VARLO_REPORT_SCRIPT: return "script";
    case VARLO_REPORT_SETTING: return "setting";
    case VARLO_REPORT_REGISTER: return "register";
    case VARLO_REPORT_RESERVED: return "reserved";
    case VARLO_REPORT_STEP: return "step";
    case VARLO_REPORT_LEFT_OUT: return "left-out";
  }
  return "?";
}

const char* fileStateName(int32_t state) {
  switch (state) {
    case VARLO_FILE_NOT_READ: return "not-read";
    case VARLO_FILE_READ: return "read";
    case VARLO_FILE_MISSING: return "missing";
    case VARLO_FILE_FOLDER: return "folder";
    case VARLO_FILE_UNREADABLE: return "unreadable";
  }
  return "?";
}

// The items after the outcome, one line each: kind, entry, step id, then
// what the kind carries (a file's state and name, a step's file and
// display name, a left-out line's file name and number).
std::vector<std::string> describeItems(int board) {
  std::vector<std::string> lines;
  VarloLoadReportItem item{};
  for (int i = 1; i < getLoadReportItem(board, i, &item); ++i) {
    std::string line = std::string(kindName(item.kind)) + " " + std::to_string(item.entry) + " @" +
                       std::to_string(item.stepId);
    switch (item.kind) {
      case VARLO_REPORT_SCRIPT:
      case VARLO_REPORT_SETTING:
      case VARLO_REPORT_REGISTER: line += std::string(" ") + fileStateName(item.state) + " " + item.name; break;
      case VARLO_REPORT_STEP: line += std::string(" ") + item.path + " \"" + item.name + "\""; break;
      case VARLO_REPORT_LEFT_OUT:
        line += " " + fs::path(item.path).filename().string() + ":" + std::to_string(item.line);
        break;
      default: break;
    }
    lines.push_back(line);
  }
  return lines;
}

VarloLoadReportItem outcomeOf(int board) {
  VarloLoadReportItem item{};
  item.kind = -1;
  EXPECT_GE(getLoadReportItem(board, 0, &item), 1);
  EXPECT_EQ(item.kind, VARLO_REPORT_OUTCOME);
  return item;
}

class LoadReportTest : public test::OpenBoardFixture {
 protected:
  void SetUp() override {
    OpenBoardFixture::SetUp();
    dir_ = work_.path() / "steps";
    fs::create_directories(dir_);
    test::writeFile(dir_ / "a.txt", "[SETTING]\n$ALIAS = Alpha\n[CONTROL]\nPWR : 1\n");
    test::writeFile(dir_ / "b.txt", "[SETTING]\nPIC_WIDTH = 320\n[STREAM_ON]\nRST : 1\n");
    // Two lines after [STREAM_OFF] that the merge leaves out: lines 7 and 9.
    test::writeFile(dir_ / "s.txt",
                    "[SETTING]\n$ALIAS = Pair\nI2C_ADDR = 0x36\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n"
                    "// a comment\nDELAY : 5\n");
    test::writeFile(dir_ / "r.ovt", "6c 3a1c 05\n20 02 01\n");
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  int load(const std::string& name) { return LoadRegisterFiles(0, path(name).c_str(), nullptr, 0); }

  test::TempDir work_;
  fs::path dir_;
};

TEST_F(LoadReportTest, WhatEachLoadDid) {
  struct Case {
    std::string what;
    std::string directory;  // the text of steps.cfg; none: the file is not written
    std::vector<std::string> removed;
    int32_t outcome;
    int32_t stepCount, scripts, scriptTotal;
    std::vector<std::string> items;
  };
  const std::string full = "[Varlo test steps Configure]\na.txt\n-reserved test step\ns.txt | r.ovt\nb.txt\n";
  const Case cases[] = {
      {"a script, a reserved step, a pair and a script",
       full,
       {},
       VARLO_LOAD_DONE,
       5, 4, 4,
       {"script 0 @0 read a.txt", "reserved 1 @1", "setting 2 @2 read s.txt", "register 2 @2 read r.ovt",
        "left-out 2 @-1 s.txt:7", "left-out 2 @-1 s.txt:9", "script 3 @4 read b.txt", "step 0 @0 a.txt \"Alpha\"",
        "step 2 @2 s.txt+r.ovt.txt \"Pair\"", "step 2 @3 s.txt+r.ovt~01.txt \"Pair~01\"",
        "step 3 @4 b.txt \"b.txt\""}},
      {"a missing script and a missing register file",
       full,
       {"a.txt", "r.ovt"},
       VARLO_LOAD_FILES_UNREAD,
       4, 1, 1,
       {"script 0 @0 missing a.txt", "reserved 1 @1", "setting 2 @2 read s.txt", "register 2 @2 missing r.ovt",
        "script 3 @3 read b.txt", "step 3 @3 b.txt \"b.txt\""}},
      {"a directory file that does not exist", "", {"steps.cfg"}, VARLO_LOAD_DIRECTORY_UNREADABLE, 0, 0, 0, {}},
      {"an empty directory file", "", {}, VARLO_LOAD_NO_STEP, 0, 0, 0, {}},
      {"a script instead of a directory file", "[SETTING]\nPIC_WIDTH = 8\n[CONTROL]\nPWR : 1\n", {},
       VARLO_LOAD_NO_STEP, 0, 0, 0, {}},
      {"a header and nothing after it", "[Varlo test steps Configure]\n", {}, VARLO_LOAD_NO_STEP, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a board closed and opened again: no earlier entries to reload.
    CloseUsbDevice(0);
    ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
    test::writeFile(dir_ / "steps.cfg", c.directory);
    for (const std::string& name : c.removed) fs::rename(dir_ / name, work_.path() / name);
    EXPECT_EQ(load("steps.cfg"), 0);
    for (const std::string& name : c.removed) fs::rename(work_.path() / name, dir_ / name);

    const VarloLoadReportItem outcome = outcomeOf(0);
    EXPECT_EQ(outcome.state, c.outcome);
    EXPECT_EQ(outcome.entry, -1);
    EXPECT_EQ(std::string(outcome.path), path("steps.cfg"));
    EXPECT_EQ(std::string(outcome.name), "");
    EXPECT_EQ(outcome.stepCount, c.stepCount);
    EXPECT_EQ(outcome.scripts, c.scripts);
    EXPECT_EQ(outcome.scriptTotal, c.scriptTotal);
    EXPECT_EQ(describeItems(0), c.items);
  }
}

TEST_F(LoadReportTest, FilesThatAreNotReadSayWhy) {
  fs::create_directory(dir_ / "folder.txt");
  test::writeFile(dir_ / "locked.txt", "[CONTROL]\nPWR : 1\n");
  fs::permissions(dir_ / "locked.txt", fs::perms::none);
  test::writeFile(dir_ / "steps.cfg", "[Varlo test steps Configure]\nfolder.txt\nlocked.txt\nnone/a.txt\n");
  ASSERT_EQ(load("steps.cfg"), 0);
  std::vector<std::string> expected = {"script 0 @0 folder folder.txt", "script 1 @1 unreadable locked.txt",
                                       "script 2 @2 missing none/a.txt"};
  // Run as root, the locked file is read all the same.
  if (std::ifstream(dir_ / "locked.txt").good()) {
    expected[1] = "script 1 @1 read locked.txt";
    expected.push_back("step 1 @1 locked.txt \"locked.txt\"");
  }
  EXPECT_EQ(describeItems(0), expected);
  VarloLoadReportItem file{};
  ASSERT_GT(getLoadReportItem(0, 1, &file), 1);
  EXPECT_EQ(std::string(file.path), path("folder.txt"));
  EXPECT_EQ(outcomeOf(0).state, VARLO_LOAD_FILES_UNREAD);
}

// Each load starts its report afresh; a directory file that gives nothing
// reloads the earlier entries, and the report says the file was not loaded.
TEST_F(LoadReportTest, EachLoadReportsItself) {
  test::writeFile(dir_ / "steps.cfg", "[Varlo test steps Configure]\na.txt\nb.txt\n");
  test::writeFile(dir_ / "one.cfg", "[Varlo test steps Configure]\nb.txt\n");
  ASSERT_EQ(load("steps.cfg"), 0);
  ASSERT_EQ(load("one.cfg"), 0);
  EXPECT_EQ(describeItems(0), (std::vector<std::string>{"script 0 @0 read b.txt", "step 0 @0 b.txt \"b.txt\""}));

  ASSERT_EQ(load("missing.cfg"), 0);
  EXPECT_EQ(outcomeOf(0).state, VARLO_LOAD_DIRECTORY_UNREADABLE);
  EXPECT_EQ(std::string(outcomeOf(0).path), path("missing.cfg"));
  EXPECT_EQ(describeItems(0), (std::vector<std::string>{"script 0 @0 read b.txt", "step 0 @0 b.txt \"b.txt\""}));

  // The run-script's entries: none were collected after closing.
  CloseUsbDevice(0);
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  ASSERT_EQ(LoadRegisterFiles(0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(outcomeOf(0).state, VARLO_LOAD_NO_STEP);
  EXPECT_EQ(std::string(outcomeOf(0).path), "");
}

// A load that fails says why in the outcome, in the words of its log line.
TEST_F(LoadReportTest, FailedLoadsGiveTheirReason) {
  test::writeFile(dir_ / "steps.cfg", "[Varlo test steps Configure]\na.txt\nb.txt\n");
  CloseUsbDevice(0);
  EXPECT_EQ(load("steps.cfg"), -3);
  EXPECT_EQ(outcomeOf(0).state, VARLO_LOAD_NOT_OPEN);
  EXPECT_EQ(std::string(outcomeOf(0).name), "the board is not open");
  EXPECT_TRUE(describeItems(0).empty());
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);

  board_->setPipeFailing(0x82, true);
  EXPECT_EQ(load("steps.cfg"), -4);
  board_->setPipeFailing(0x82, false);
  EXPECT_EQ(outcomeOf(0).state, VARLO_LOAD_LINK_FAILED);
  EXPECT_EQ(std::string(outcomeOf(0).name), "the board did not answer; load ended");
  // Both files were read; nothing was stored.
  EXPECT_EQ(describeItems(0), (std::vector<std::string>{"script 0 @0 read a.txt", "script 1 @1 read b.txt"}));

  std::string text = "[Varlo test steps Configure]\na.txt\n";
  for (int i = 0; i < 65536; ++i) text += "-reserved test step\n";
  test::writeFile(dir_ / "steps.cfg", text);
  EXPECT_EQ(load("steps.cfg"), -5);
  EXPECT_EQ(outcomeOf(0).state, VARLO_LOAD_TOO_MANY_STEPS);
  EXPECT_EQ(std::string(outcomeOf(0).name), "65537 steps, more than 65536; load refused");
}

// Read from another thread while the load runs, the outcome tells how far it got.
TEST_F(LoadReportTest, TheOutcomeTellsTheProgressOfALoadUnderWay) {
  test::writeFile(dir_ / "steps.cfg", "[Varlo test steps Configure]\na.txt\ns.txt | r.ovt\nb.txt\n");
  static std::vector<std::vector<int32_t>> seen;
  seen.clear();
  auto atEachLine = [](int board, const char* text, int) {
    if (std::string_view(text).find(" - load \"") == std::string_view::npos) return;
    std::thread reader([board] {
      VarloLoadReportItem head{};
      getLoadReportItem(board, 0, &head);
      seen.push_back({head.state, head.scripts, head.scriptTotal, head.stepCount, head.name[0] == '\0'});
    });
    reader.join();
  };
  ASSERT_EQ(LoadRegisterFiles(0, path("steps.cfg").c_str(), atEachLine, 0), 0);
  EXPECT_EQ(seen, (std::vector<std::vector<int32_t>>{{VARLO_LOAD_RUNNING, 0, 4, 4, 1},
                                                     {VARLO_LOAD_RUNNING, 1, 4, 4, 1},
                                                     {VARLO_LOAD_RUNNING, 2, 4, 4, 1},
                                                     {VARLO_LOAD_RUNNING, 3, 4, 4, 1}}));
  EXPECT_EQ(outcomeOf(0).state, VARLO_LOAD_DONE);
  EXPECT_EQ(outcomeOf(0).scripts, 4);
}

// The export's C shape: the count for any index, the item only in range.
TEST_F(LoadReportTest, TheExportCopiesAnItemInRangeAndGivesTheCount) {
  VarloLoadReportItem item{};
  item.kind = 77;
  // Before any load: the outcome alone.
  EXPECT_EQ(getLoadReportItem(0, 0, &item), 1);
  EXPECT_EQ(item.kind, VARLO_REPORT_OUTCOME);
  EXPECT_EQ(item.state, VARLO_LOAD_NONE);
  EXPECT_EQ(item.entry, -1);
  EXPECT_EQ(item.stepId, -1);
  ASSERT_NE(item.path, nullptr);
  ASSERT_NE(item.name, nullptr);
  EXPECT_STREQ(item.path, "");

  test::writeFile(dir_ / "steps.cfg", "[Varlo test steps Configure]\na.txt\n");
  ASSERT_EQ(load("steps.cfg"), 0);
  // Past the end, before the start, or without an item: the count, nothing written.
  // The outcome, the script and its step.
  for (int index : {3, 4, -1, 1000}) {
    VarloLoadReportItem untouched{};
    untouched.kind = 77;
    EXPECT_EQ(getLoadReportItem(0, index, &untouched), 3) << index;
    EXPECT_EQ(untouched.kind, 77) << index;
  }
  EXPECT_EQ(getLoadReportItem(0, 0, nullptr), 3);
  EXPECT_EQ(getLoadReportItem(0, 1, &item), 3);
  EXPECT_EQ(item.kind, VARLO_REPORT_SCRIPT);
  EXPECT_STREQ(item.name, "a.txt");
  EXPECT_EQ(std::string(item.path), path("a.txt"));

  for (int board : {-1, 1, 1000}) EXPECT_EQ(getLoadReportItem(board, 0, &item), VARLO_BAD_BOARD_INDEX) << board;

  // Closing keeps the report.
  CloseUsbDevice(0);
  EXPECT_EQ(getLoadReportItem(0, 2, &item), 3);
  EXPECT_EQ(item.kind, VARLO_REPORT_STEP);
  EXPECT_EQ(item.stepId, 0);
}

}  // namespace
}  // namespace varlo
