// Loading a step directory: entries, step ids, merged scripts, log lines,
// and what the board stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "scripts/step_loader.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

std::vector<std::string> logged;
void collectLog(int, const char* text, int userValue) {
  logged.push_back(text);
  EXPECT_EQ(userValue, 42);
}

// A step directory: a.txt, a reserved step, a pair whose register file
// addresses two devices, b.txt.
class LoaderTest : public test::OpenBoardFixture {
 protected:
  void SetUp() override {
    OpenBoardFixture::SetUp();
    dir_ = work_.path() / "steps";
    std::filesystem::create_directories(dir_);
    test::writeFile(dir_ / "a.txt", "[SETTING]\n$ALIAS = Alpha\nPIC_WIDTH = 640\nPIC_HEIGHT = 480\n[CONTROL]\nPWR : 1\n");
    test::writeFile(dir_ / "b.txt", "[SETTING]\nPIC_WIDTH = 320\n[STREAM_ON]\nRST : 1\n");
    test::writeFile(dir_ / "s.txt", "[SETTING]\n$ALIAS = Pair\nI2C_ADDR = 0x36\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
    test::writeFile(dir_ / "r.ovt", "6c 3a1c 05\n6d 1 3a1c\n20 02 01\n");
    writeDirectory("[Varlo test steps Configure]\na.txt\n-reserved test step // kept free\ns.txt | r.ovt\nb.txt\n");
    logged.clear();
  }

  void writeDirectory(const std::string& text) { test::writeFile(dir_ / "steps.cfg", text); }
  int load() { return LoadRegisterFiles(0, (dir_ / "steps.cfg").string().c_str(), collectLog, 42); }

  test::TempDir work_;
  std::filesystem::path dir_;
};

TEST_F(LoaderTest, LoadsStepsUnderTheirIds) {
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "getRegisterFileNamesFromDirFile - found test step file \"a.txt\" in directory\n",
                        "getRegisterFileNamesFromDirFile - test step #1 is reserved\n",
                        "getRegisterFileNamesFromDirFile - found setting \"s.txt\" file | register \"r.ovt\" filein directory\n",
                        "getRegisterFileNamesFromDirFile - found test step file \"b.txt\" in directory\n",
                        "decodeTestStepFile - load \"a.txt\" to Varlo\n",
                        "decodeTestStepFile - load \"s.txt+r.ovt.txt\" to Varlo\n",
                        "decodeTestStepFile - load \"s.txt+r.ovt~01.txt\" to Varlo\n",
                        "decodeTestStepFile - load \"b.txt\" to Varlo\n",
                    }));
  // The board was told 5 steps and holds 0, 2, 3 and 4.
  auto& firmware = board_->firmware();
  EXPECT_EQ(firmware.stepCountRecord(), (std::vector<uint8_t>{0, 1, 0, 0, 0, 5, 0, 0, 0, 0}));
  auto steps = firmware.steps();
  for (uint16_t id : {0, 2, 3, 4}) EXPECT_TRUE(steps.count(id)) << id;
  EXPECT_FALSE(steps.count(1));
  // The merged scripts address one device each.
  EXPECT_EQ(steps[2].setting[41], 0x36);
  EXPECT_EQ(steps[3].setting[41], 0x10);
  // PWR, then the group's I2C_W and I2C_R; the merge ends a script at [STREAM_OFF].
  EXPECT_EQ(steps[2].actions.size(), 3u);

  ASSERT_EQ(record_->steps.aliasList.size(), 5u);
  ASSERT_EQ(record_->steps.aliasCount, 4);
  const std::pair<int, std::string> aliases[] = {{0, "Alpha"}, {2, "Pair"}, {3, "Pair~01"}, {4, "b.txt"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(record_->steps.aliasList[size_t(i)].stepId, aliases[i].first);
    EXPECT_EQ(record_->steps.aliasList[size_t(i)].name, aliases[i].second);
  }
  EXPECT_EQ(record_->steps.frameSizes.size(), 5u);
  EXPECT_EQ(record_->steps.frameSizes[0].width, 640);
  EXPECT_EQ(record_->steps.frameSizes[4].width, 320);
  ASSERT_EQ(record_->steps.stepEntries.size(), 4u);
  EXPECT_EQ(record_->steps.stepEntries[2].extraFileCount, 1);

  // No merged script is left, neither in the step folder nor elsewhere.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files.push_back(e.path().filename().string());
  EXPECT_THAT(files, testing::UnorderedElementsAre("a.txt", "b.txt", "s.txt", "r.ovt", "steps.cfg"));
}

TEST_F(LoaderTest, MissingScriptIsSkippedSilently) {
  std::filesystem::remove(dir_ / "a.txt");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(logged.front(), "getRegisterFileNamesFromDirFile - found test step file \"a.txt\" in directory\n");
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const std::string& l) { return l.find("load \"a.txt\"") != std::string::npos; }), 0);
  EXPECT_EQ(record_->steps.aliasCount, 3);
  EXPECT_FALSE(board_->firmware().steps().count(0));
}

TEST_F(LoaderTest, DirectoryLineRules) {
  writeDirectory(
      "early.txt\n"
      "[Varlo test steps Configure]\n"
      "a.txt\n"
      "a.tx\n"                        // begins an earlier name: a repeat
      "a.txt.old\n"
      "  s.txt  |  r.ovt  \n"
      "s.txt|r.ovt\n"                 // the same pair again
      "-Reserved Test Step\n"         // another case is a file name
      "x.txt|\n");                    // a pair without a register name is dropped
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(record_->steps.stepEntries.size(), 4u);
  EXPECT_EQ(*record_->steps.stepEntries[0].stepFileName, "a.txt");
  EXPECT_EQ(*record_->steps.stepEntries[1].stepFileName, "a.txt.old");
  EXPECT_EQ(*record_->steps.stepEntries[2].settingFileName, "s.txt");
  EXPECT_EQ(*record_->steps.stepEntries[2].stepFileName, "r.ovt");
  EXPECT_EQ(*record_->steps.stepEntries[3].stepFileName, "-Reserved Test Step");
}

TEST_F(LoaderTest, NothingToLoadAndOldEntries) {
  // No header: no entries, nothing sent.
  writeDirectory("a.txt\nb.txt\n");
  uint64_t before = board_->frameCount();
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(board_->frameCount(), before);
  EXPECT_TRUE(logged.empty());

  // A directory that cannot be opened is logged; the old entries load again.
  writeDirectory("[Varlo test steps Configure]\na.txt\n");
  ASSERT_EQ(load(), 0);
  logged.clear();
  EXPECT_EQ(LoadRegisterFiles(0, (dir_ / "missing.cfg").string().c_str(), collectLog, 42), 0);
  EXPECT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "getRegisterFileNamesFromDirFile - can't load \"" + (dir_ / "missing.cfg").string() +
                           "\" test-step(setting-register)-files directory\n");
  EXPECT_EQ(logged[1], "decodeTestStepFile - load \"a.txt\" to Varlo\n");

  EXPECT_EQ(LoadRegisterFiles(-1, nullptr, nullptr, 0), -21);
  EXPECT_EQ(LoadRegisterFiles(1, nullptr, nullptr, 0), -21);
}

TEST_F(LoaderTest, UserFileWithAMergedNameIsLeftAlone) {
  test::writeFile(dir_ / "s.txt+r.ovt.txt", "my own notes\n");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(test::readFile(dir_ / "s.txt+r.ovt.txt"), "my own notes\n");
}

// A load that could not store what it read says so, in its result and in a
// log line, and a board that stops answering ends the load at once.
TEST_F(LoaderTest, FailedLoadsReportFailure) {
  CloseUsbDevice(0);
  EXPECT_EQ(load(), -3);
  EXPECT_THAT(logged, testing::Contains("LoadRegisterFiles - the board is not open\n"));
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);

  logged.clear();
  const uint64_t before = board_->frameCount();
  board_->setPipeFailing(0x82, true);
  EXPECT_EQ(load(), -4);
  EXPECT_THAT(logged, testing::Contains("LoadRegisterFiles - the board did not answer; load ended\n"));
  EXPECT_EQ(board_->frameCount(), before + 1);  // the step count record, then nothing
  board_->setPipeFailing(0x82, false);
  EXPECT_EQ(load(), 0);
}

TEST_F(LoaderTest, MoreStepsThanABoardHoldsAreRefused) {
  // 65537 steps: ids past 65535 would wrap onto step 0.
  std::string text = "[Varlo test steps Configure]\na.txt\n";
  for (int i = 0; i < 65536; ++i) text += "-reserved test step\n";
  writeDirectory(text);
  const uint64_t before = board_->frameCount();
  EXPECT_EQ(load(), -5);
  EXPECT_THAT(logged, testing::Contains("LoadRegisterFiles - 65537 steps, more than 65536; load refused\n"));
  EXPECT_EQ(board_->frameCount(), before);

  // A pair that merges into 257 scripts: a new script each time the device changes.
  std::string reg;
  for (int line = 0; line < 257; ++line) reg += (line % 2 ? "20" : "6c") + std::string(" 3a1c 05\n");
  test::writeFile(dir_ / "many.ovt", reg);
  writeDirectory("[Varlo test steps Configure]\ns.txt | many.ovt\n");
  logged.clear();
  EXPECT_EQ(load(), -5);
  EXPECT_THAT(logged, testing::Contains("LoadRegisterFiles - \"s.txt+many.ovt.txt\" merges into 257 scripts, more than 256; load refused\n"));
  EXPECT_EQ(board_->frameCount(), before);
}

// A pair's scripts go from the merge to the compiler in memory: a load needs
// no temporary folder, and a pair may name files beside the directory's folder.
TEST_F(LoaderTest, PairsMergeWithoutFiles) {
  std::filesystem::create_directories(work_.path() / "shared");
  std::filesystem::rename(dir_ / "s.txt", work_.path() / "shared" / "s.txt");
  writeDirectory("[Varlo test steps Configure]\n../shared/s.txt | r.ovt\n");
#ifdef _WIN32
  // The temporary folder is TMP's (GetTempPath).
  const char* temp = std::getenv("TMP");
  const std::string savedTemp = temp ? temp : "";
  ::_putenv_s("TMP", (work_.path() / "missing").string().c_str());
  const int result = load();
  ::_putenv_s("TMP", savedTemp.c_str());
#else
  const char* temp = std::getenv("TMPDIR");
  const std::string savedTemp = temp ? temp : "";
  ::setenv("TMPDIR", (work_.path() / "missing").c_str(), 1);
  const int result = load();
  if (temp) ::setenv("TMPDIR", savedTemp.c_str(), 1);
  else ::unsetenv("TMPDIR");
#endif

  ASSERT_EQ(result, 0);
  EXPECT_THAT(logged, testing::ElementsAre(
                          "getRegisterFileNamesFromDirFile - found setting \"../shared/s.txt\" file | register \"r.ovt\" filein directory\n",
                          "decodeTestStepFile - load \"../shared/s.txt+r.ovt.txt\" to Varlo\n",
                          "decodeTestStepFile - load \"../shared/s.txt+r.ovt~01.txt\" to Varlo\n"));
  auto steps = board_->firmware().steps();
  ASSERT_TRUE(steps.count(0) && steps.count(1));
  EXPECT_EQ(steps[0].setting[41], 0x36);
  EXPECT_EQ(steps[1].setting[41], 0x10);
  EXPECT_FALSE(std::filesystem::exists(work_.path() / "missing"));
}

TEST_F(LoaderTest, ClosingReleasesTheLists) {
  ASSERT_EQ(load(), 0);
  CloseUsbDevice(0);
  EXPECT_TRUE(record_->steps.aliasList.empty());
  EXPECT_EQ(record_->steps.aliasCount, 0);
  EXPECT_TRUE(record_->steps.stepEntries.empty());
  EXPECT_TRUE(record_->steps.frameSizes.empty());
}

}  // namespace
}  // namespace varlo
