// A step set loaded, read back, and the read-back loaded into a second
// board: both boards hold the same records, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "template_files.h"

namespace varlo {
namespace {

class RoundTripTest : public test::BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    first_ = &addBoard("A", "Port_#0001.Hub_#0001");
    second_ = &addBoard("B", "Port_#0002.Hub_#0001");
    ASSERT_EQ(lookingViewableVarlos(), 2);
    ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
    ASSERT_EQ(bInitUsbDevice(1, nullptr), 1);
  }

  // Loads `directory` into board 0, reads it back, loads the read-back into
  // board 1 and reads that back too.
  void roundTrip(const std::filesystem::path& directory) {
    ASSERT_EQ(LoadRegisterFiles(0, directory.string().c_str(), nullptr, 0), 0);
    ASSERT_EQ(getCaptureCardTestProcedures(0, (firstOut_.path() / "R").string().c_str(), "c", "s", "m"), 0);
    ASSERT_EQ(LoadRegisterFiles(1, (firstOut_.path() / "RSysCfg.got.VarloCfg").string().c_str(), nullptr, 0), 0);
    ASSERT_EQ(getCaptureCardTestProcedures(1, (secondOut_.path() / "R").string().c_str(), "c", "s", "m"), 0);
  }

  void expectSameRecords() {
    const auto firstSteps = first_->firmware().steps();
    const auto secondSteps = second_->firmware().steps();
    EXPECT_EQ(first_->firmware().stepCountRecord(), second_->firmware().stepCountRecord());
    ASSERT_EQ(firstSteps.size(), secondSteps.size());
    for (const auto& [id, step] : firstSteps) {
      ASSERT_TRUE(secondSteps.count(id)) << "step " << id;
      const sim::StoredStep& other = secondSteps.at(id);
      EXPECT_EQ(step.setting, other.setting) << "step " << id;
      EXPECT_EQ(step.header, other.header) << "step " << id;
      EXPECT_EQ(step.actions, other.actions) << "step " << id;
    }
    // The second read-back is the first one again (the aliases name each one's own folder).
    EXPECT_EQ(test::fileNames(firstOut_.path()), test::fileNames(secondOut_.path()));
    for (const std::string& name : test::fileNames(firstOut_.path()))
      EXPECT_EQ(test::maskedFolder(test::maskedText(firstOut_.path() / name), firstOut_.path()),
                test::maskedFolder(test::maskedText(secondOut_.path() / name), secondOut_.path()))
          << name;
  }

  sim::BoardModel* first_ = nullptr;
  sim::BoardModel* second_ = nullptr;
  test::TempDir firstOut_;
  test::TempDir secondOut_;
};

TEST_F(RoundTripTest, TheExampleStepDirectory) {
  // A control step, a reserved step, a merged setting/register pair and a
  // stream script.
  roundTrip(std::filesystem::path(EXAMPLES_DIR) / "steps" / "steps.cfg");
  EXPECT_EQ(first_->firmware().steps().size(), 4u);
  expectSameRecords();
  const std::string directory = test::writtenText(firstOut_.path() / "RSysCfg.got.VarloCfg");
  EXPECT_NE(directory.find("-reserved test step\t                    // 1\n"), std::string::npos);
}

TEST_F(RoundTripTest, ATemplateInAFolder) {
  test::TempDir templates;
  const std::string prefix = (templates.path() / "cam_").string();
  createCaptureTestingTemplate("c", "s", "m", prefix.c_str(), 3, -1);
  // The template's step files are listed relative to its directory file.
  roundTrip(templates.path() / "cam_SysCfg.Tmp.VarloCfg");
  EXPECT_EQ(first_->firmware().steps().size(), 3u);
  ASSERT_EQ(first_->firmware().steps().at(2).setting.size(), 49u);
  EXPECT_EQ(first_->firmware().steps().at(2).setting[41], 0x3C);
  expectSameRecords();
}

}  // namespace
}  // namespace varlo
