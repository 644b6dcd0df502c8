// The template writer: the files of a template set, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "support/console_lines.h"
#include "template_files.h"

namespace varlo {
namespace {

class TemplateWriterTest : public ::testing::Test {
 protected:
  std::string prefix(const std::string& name) const { return (out_.path() / name).string(); }
  test::TempDir out_;
};

TEST_F(TemplateWriterTest, OneStepWithNamesGiven) {
  createCaptureTestingTemplate("H6W2 rev B", "OV5640", "Test Team", prefix("P").c_str(), 1, -1);
  test::expectSameFiles(test::kFixtures / "template_one", out_.path());
}

TEST_F(TemplateWriterTest, SeveralStepsWithNamesLeftOut) {
  // Values after the step count change nothing.
  createCaptureTestingTemplate(nullptr, nullptr, nullptr, prefix("cam_").c_str(), 3, 7, 0, -1);
  test::expectSameFiles(test::kFixtures / "template_several", out_.path());
}

TEST_F(TemplateWriterTest, NoStepsWritesTheDirectoryFileOnly) {
  for (int count : {0, -5}) {
    createCaptureTestingTemplate("c", "s", "m", prefix("Z").c_str(), count, -1);
    EXPECT_EQ(test::fileNames(out_.path()), std::set<std::string>{"ZSysCfg.Tmp.VarloCfg"});
    const std::string text = test::writtenText(out_.path() / "ZSysCfg.Tmp.VarloCfg");
    EXPECT_TRUE(text.ends_with("[Varlo test steps Configure]\n//-reserved test step\n")) << text;
  }
}

TEST_F(TemplateWriterTest, WritesNothingWithoutACountOrWithANameTooLong) {
  createCaptureTestingTemplate("c", "s", "m", prefix("A").c_str(), -1);
  EXPECT_TRUE(test::fileNames(out_.path()).empty());

  // The directory file's name is the longest of the set: it must fit 127 bytes.
  const size_t room = 127 - std::string("SysCfg.Tmp.VarloCfg").size() - out_.path().string().size() - 1;
  createCaptureTestingTemplate("c", "s", "m", prefix(std::string(room + 1, 'L')).c_str(), 2, -1);
  EXPECT_TRUE(test::fileNames(out_.path()).empty());
  createCaptureTestingTemplate("c", "s", "m", prefix(std::string(room, 'L')).c_str(), 2, -1);
  EXPECT_EQ(test::fileNames(out_.path()).size(), 3u);

  // A folder that does not exist: nothing, and nothing elsewhere.
  createCaptureTestingTemplate("c", "s", "m", prefix("missing/P").c_str(), 2, -1);
  EXPECT_EQ(test::fileNames(out_.path()).size(), 3u);
}

TEST_F(TemplateWriterTest, RefusesMoreStepsThanABoardHolds) {
  const std::string refusal = "steps, more than 65536; nothing written\n";
  for (int count : {65537, 1000000000}) {
    SCOPED_TRACE(count);
    test::captureConsoleLines();
    createCaptureTestingTemplate("c", "s", "m", prefix("R").c_str(), count, -1);
    const std::string said = test::capturedConsoleLines();
    // Stop at once when a set was written: the next count is far larger.
    ASSERT_TRUE(test::fileNames(out_.path()).empty());
    EXPECT_EQ(said, "createCaptureTestingTemplate - " + std::to_string(count) + " " + refusal);
  }

  // 65536 is within the bound: not refused (the missing folder keeps the
  // set from being written).
  test::captureConsoleLines();
  createCaptureTestingTemplate("c", "s", "m", prefix("missing/R").c_str(), 65536, -1);
  EXPECT_EQ(test::capturedConsoleLines().find(refusal), std::string::npos);

  test::captureConsoleLines();
  createCaptureTestingTemplate("c", "s", "m", prefix("R").c_str(), 2, -1);
  EXPECT_EQ(test::capturedConsoleLines(), "");
  EXPECT_EQ(test::fileNames(out_.path()),
            (std::set<std::string>{"RSysCfg.Tmp.VarloCfg", "RStep000.Tmp.txt", "RStep001.Tmp.txt"}));
}

TEST_F(TemplateWriterTest, ExistingFilesAreWrittenAnew) {
  test::writeFile(out_.path() / "PStep000.Tmp.txt", std::string(10000, 'x'));
  createCaptureTestingTemplate("H6W2 rev B", "OV5640", "Test Team", prefix("P").c_str(), 1, -1);
  test::expectSameFiles(test::kFixtures / "template_one", out_.path());
}

TEST(StepFileNames, AtLeastThreeDigits) {
  EXPECT_EQ(stepNumberName(0), "Step000");
  EXPECT_EQ(stepNumberName(42), "Step042");
  EXPECT_EQ(stepNumberName(999), "Step999");
  EXPECT_EQ(stepNumberName(1000), "Step1000");
  EXPECT_EQ(prefixNamePart("/tmp/out/cam_"), "cam_");
  EXPECT_EQ(prefixNamePart("cam_"), "cam_");
}

}  // namespace
}  // namespace varlo
