// Reading a board's steps back: the step queries, the files written for
// what the board answers, and answers that do not match.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "scripts/step_model.h"
#include "templates/procedure_readback.h"
#include "template_files.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for reading board 0's steps back into files; the board it inherits, `board_`, takes
// queued answers, `steps_` holds the scripts and their directory file, and `out_` receives only
// what the read-back writes, so file listings of it count nothing else.
class ReadBackTest : public test::OpenBoardFixture {
 protected:
  // Loads scripts (a name of "-" reserves its step) through a step directory.
  void load(const std::vector<std::pair<std::string, std::string>>& scripts) {
    // The directory file opens with its section line, then lists one entry per line in the order
    // given, so each entry's position is its step index.
    std::string directory = "[Varlo test steps Configure]\n";
    for (const auto& [name, text] : scripts) {
      // A "-" entry writes the reserved line and no script, yet still takes its index; in
      // WhatEachStepBecomes the fifth entry stays step 4.
      if (name == "-") {
        directory += "-reserved test step\n";
        continue;
      }
      test::writeFile(steps_.path() / name, text);
      directory += name + "\n";
    }
    // The directory is written last so that every script it names already exists when
    // LoadRegisterFiles reads it.
    test::writeFile(steps_.path() / "steps.cfg", directory);
    ASSERT_EQ(LoadRegisterFiles(0, (steps_.path() / "steps.cfg").string().c_str(), nullptr, 0), 0);
  }
  // Read-back names its files from the prefix out_/P, giving PSysCfg.got.VarloCfg and
  // PStepNNN.got.txt; the three names are passed as they stand.
  int readBack() { return getCaptureCardTestProcedures(0, (out_.path() / "P").string().c_str(), "H6W2", "OV2740", "QA"); }
  std::string written(const std::string& name) const { return test::writtenText(out_.path() / name); }
  // The step file's lines after its action help.
  std::string actionPart(const std::string& name) const {
    // The text after the marker "seting sample.\n\n", whose 16 bytes are skipped; without the
    // marker the whole file is returned.
    const std::string text = written(name);
    const size_t help = text.find("seting sample.\n\n");
    return help == std::string::npos ? text : text.substr(help + 16);
  }
  // Wraps the payload with responsePackets and 0xFE and queues it raw on the board; answers are
  // queued in the order the read-back asks for them.
  void queueAnswer(const Bytes& payload) { board_->queueRawAnswer(sim::BoardModel::responsePackets(0xFE, payload)); }

  // Two folders keep the scripts apart from the output, which expectSameFiles requires to hold
  // nothing but the fixture's files.
  test::TempDir steps_;
  test::TempDir out_;
};

// One full script and one reserved step, compared byte for byte with the "readback" fixture folder
// after the year and the output folder are masked.
TEST_F(ReadBackTest, TwoStepsTheSecondEmpty) {
  load({{"example.txt",
         "[SETTING]\nI2C_ADDR = 0x3C\nI2C_10BIT = 1\nI2C_NO_ACK = 1\nDATA_RATE = 800000000\nREF_CLK = -5\n"
         "LANE = 2\nPIC_WIDTH = 1920\nPIC_HEIGHT = 1080\nFORMAT = 16\nCRC = 1\nSKIP = 300\nSNAP_CNT = 2\nLOG = 1\n"
         "[STREAM_ON]\nPWR : 1\nDELAY : 100\nI2C_W : 3, 0x31, 0x03, 0x11\n[STREAM_OFF]\nI2C_R : 1, 2, 0x30, 0x2A\n"},
        {"-", ""}});
  EXPECT_EQ(readBack(), 0);
  test::expectSameFiles(test::kFixtures / "readback", out_.path());
}

TEST_F(ReadBackTest, WhatEachStepBecomes) {
  load({// Settings that the reserved test does not look at still make a step.
        {"lane.txt", "[SETTING]\nLANE = 1\n"},
        {"actions.txt", "[STREAM_ON]\nDELAY : 32768\nI2C_R : 6\nI2C_R : 2, 0\n[STREAM_OFF]\nI2C_W : 0\n"},
        {"control.txt", "[SETTING]\nI2C_ADDR = 0x0A\n[CONTROL]\nRST : 0\nI2C_R : 1, 3, 1, 2, 255\n"},
        {"-", ""},
        {"empty_control.txt", "[CONTROL]\n"}});
  EXPECT_EQ(readBack(), 0);
  // Each step file gets a tab and an index comment; the reserved step at 3 keeps its line and gets
  // no file.
  const std::string directory = written("PSysCfg.got.VarloCfg");
  EXPECT_TRUE(directory.ends_with("[Varlo test steps Configure]\n"
                                  "PStep000.got.txt\t                  // 0\n"
                                  "PStep001.got.txt\t                  // 1\n"
                                  "PStep002.got.txt\t                  // 2\n"
                                  "-reserved test step\t                    // 3\n"
                                  "PStep004.got.txt\t                  // 4\n"))
      << directory;
  // A step with only settings still gets both stream sections, empty.
  EXPECT_EQ(actionPart("PStep000.got.txt"), "[STREAM_ON]\n\n[STREAM_OFF]\n");
  EXPECT_NE(written("PStep000.got.txt").find("\nLANE = 1\n"), std::string::npos);
  // The space before each colon is dropped, and "I2C_R : 2, 0" comes back as "I2C_R: 2".
  EXPECT_EQ(actionPart("PStep001.got.txt"), "[STREAM_ON]\nDELAY: 32768\nI2C_R: 6\nI2C_R: 2\n\n[STREAM_OFF]\nI2C_W: 0\n");
  // The alias keeps the whole prefix, its folder included.
  EXPECT_NE(written("PStep001.got.txt").find("\n$ALIAS = " + (out_.path() / "PStep001.txt").string() +
                                             "\n\nI2C_ADDR = 0x0\nI2C_10BIT = 0\n"),
            std::string::npos);
  // A control step keeps its section.
  EXPECT_EQ(actionPart("PStep002.got.txt"), "[CONTROL]\nRST: 0\nI2C_R: 1, 0x03, 0x01, 0x02, 0xff\n");
  // Addresses come back in lowercase hex without padding: 0x0A becomes 0xa.
  EXPECT_NE(written("PStep002.got.txt").find("\nI2C_ADDR = 0xa\n"), std::string::npos);
  EXPECT_EQ(actionPart("PStep004.got.txt"), "[CONTROL]\n");
  // Five files: the directory and the step files for 0, 1, 2 and 4.
  EXPECT_EQ(test::fileNames(out_.path()).size(), 5u);
}

// With no steps loaded, read-back still returns 0 but writes no file, not even the directory.
TEST_F(ReadBackTest, NoStepsNoFiles) {
  EXPECT_EQ(readBack(), 0);
  EXPECT_TRUE(test::fileNames(out_.path()).empty());
  // A short count answer is no count.
  queueAnswer({0x00, 0x01, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(readBack(), 0);
  EXPECT_TRUE(test::fileNames(out_.path()).empty());
  // Board indices -1 and 1 both return -21.
  EXPECT_EQ(getCaptureCardTestProcedures(-1, "P", "", "", ""), -21);
  EXPECT_EQ(getCaptureCardTestProcedures(1, "P", "", "", ""), -21);
}

TEST_F(ReadBackTest, AnswersThatDoNotMatchLeaveTheirPartOut) {
  StepSettings settings;
  settings.i2cAddr = 0x36;
  StepRecord header;
  // The header promises three actions in list 0, written under [STREAM_ON].
  header.actionCount[0] = 3;
  StepAction power{kActionPower, 1, 0, {}};
  StepAction write{kActionI2cWrite, 0, 2, {0x30, 0x0A}};
  // Dropping the last byte leaves this record with one data byte where its length says two.
  Bytes cutWrite = encodeActionRecord(write, 1, 0, 1);
  cutWrite.pop_back();

  // Four steps, so read-back asks for steps 0 to 3 in turn.
  queueAnswer(encodeStepCountRecord(4));
  // Step 0: the settings of step 1 come back.
  queueAnswer(encodeSettingRecord(settings, 1));
  // Step 1: an answer too short for the settings.
  queueAnswer(Bytes(43, 0));
  // Step 2: settings and header; its first action names another index, the
  // second carries fewer data bytes than it says, the third is whole.
  queueAnswer(encodeSettingRecord(settings, 2));
  queueAnswer(encodeStepHeaderRecord(header, 2));
  queueAnswer(encodeActionRecord(power, 2, 0, 1));
  queueAnswer(cutWrite);
  // Only this whole action at index 2 is decoded; the two actions that did not match are left out
  // rather than written as empty lines.
  queueAnswer(encodeActionRecord(write, 2, 0, 2));
  // Step 3 is not answered for: the board gives an empty step.
  EXPECT_EQ(readBack(), 0);
  const std::string directory = written("PSysCfg.got.VarloCfg");
  // Steps 0 and 1, whose answers did not match, vanish from the directory entirely, while step 3,
  // with no answer, becomes a reserved line.
  EXPECT_TRUE(directory.ends_with("[Varlo test steps Configure]\n"
                                  "PStep002.got.txt\t                  // 2\n"
                                  "-reserved test step\t                    // 3\n"))
      << directory;
  EXPECT_EQ(actionPart("PStep002.got.txt"), "[STREAM_ON]\nI2C_W: 2, 0x30, 0x0a\n\n[STREAM_OFF]\n");
  EXPECT_EQ(test::fileNames(out_.path()), (std::set<std::string>{"PSysCfg.got.VarloCfg", "PStep002.got.txt"}));
}

TEST_F(ReadBackTest, ANameTooLongWritesNothing) {
  load({{"a.txt", "[SETTING]\nLANE = 1\n"}});
  // Leaves room for the prefix's name so that folder, separator, name and "SysCfg.got.VarloCfg"
  // total 127 bytes; for a 20-byte folder, room = 127 - 19 - 20 - 1 = 87, and 20 + 1 + 87 + 19 =
  // 127.
  const size_t room = 127 - std::string("SysCfg.got.VarloCfg").size() - out_.path().string().size() - 1;
  // One byte more is refused without any file, yet the call still returns 0.
  EXPECT_EQ(getCaptureCardTestProcedures(0, (out_.path() / std::string(room + 1, 'L')).string().c_str(), "", "", ""), 0);
  EXPECT_TRUE(test::fileNames(out_.path()).empty());
  EXPECT_EQ(getCaptureCardTestProcedures(0, (out_.path() / std::string(room, 'L')).string().c_str(), "", "", ""), 0);
  // At exactly 127 bytes the directory file and the one step file are written.
  EXPECT_EQ(test::fileNames(out_.path()).size(), 2u);
}

// Each value list ends at -1, and the query starts 0x01 followed by the kind; 300 fills two bytes
// as 0x01 0x2C, and kind 3 packs 5, 1, 258 as 0x00 0x05, 0x01, 0x01 0x02. Kinds 0 and 5, or too
// few values, give length 0.
TEST(StepQueries, Payloads) {
  struct Case {
    uint32_t kind;
    std::vector<int32_t> values;
    Bytes payload;
  };
  const Case cases[] = {
      {1, {-1}, {0x01, 0x01}},
      {2, {300, -1}, {0x01, 0x02, 0x01, 0x2C}},
      {4, {7}, {0x01, 0x04, 0x00, 0x07}},
      {3, {5, 1, 258, -1}, {0x01, 0x03, 0x00, 0x05, 0x01, 0x01, 0x02}},
      {3, {5, 1, -1}, {}},
      {2, {-1}, {}},
      {0, {1, -1}, {}},
      {5, {1, -1}, {}},
  };
  for (const Case& c : cases) {
    // Seven bytes, exactly what the longest case (kind 3) needs.
    std::array<uint8_t, 7> payload{};
    const size_t length = buildStepQuery(c.kind, payload, c.values);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + long(length)), c.payload) << "kind " << c.kind;
  }
  // Six bytes cannot hold kind 3's seven, so nothing is built and the length is 0.
  std::array<uint8_t, 6> small{};
  const int32_t values[] = {1, 0, 0};
  EXPECT_EQ(buildStepQuery(3, small, values), 0u);
}

TEST(StepDecoders, KeepWithinTheTableAndTheAnswer) {
  StepTable table;
  table.stepCount = 2;
  table.steps.resize(2);
  StepRecord header;
  header.kind = 1;
  header.actionCount[0] = 2;
  Bytes record = encodeStepHeaderRecord(header, 1);
  // Every decoder is given the record past its first two bytes.
  ASSERT_TRUE(decodeStepHeader(table, std::span(record).subspan(2)));
  EXPECT_EQ(table.steps[1].kind, 1);
  EXPECT_EQ(table.steps[1].actions[0].size(), 2u);

  StepAction read{kActionI2cRead, 2, 1, {0x30, 0x2A}};
  record = encodeActionRecord(read, 1, 0, 1);
  auto at = decodeStepAction(table, std::span(record).subspan(2));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->index, 1u);
  EXPECT_EQ(table.steps[1].actions[0][1].data, (Bytes{0x30, 0x2A}));
  // Beyond the list's count, another list, a step beyond the table.
  record = encodeActionRecord(read, 1, 0, 2);
  EXPECT_FALSE(decodeStepAction(table, std::span(record).subspan(2)));
  record = encodeActionRecord(read, 1, 1, 0);
  EXPECT_FALSE(decodeStepAction(table, std::span(record).subspan(2)));
  record = encodeActionRecord(read, 2, 0, 0);
  EXPECT_FALSE(decodeStepAction(table, std::span(record).subspan(2)));

  // A smaller count keeps the actions it still holds.
  header.actionCount[0] = 1;
  record = encodeStepHeaderRecord(header, 1);
  ASSERT_TRUE(decodeStepHeader(table, std::span(record).subspan(2)));
  EXPECT_EQ(table.steps[1].actions[0].size(), 1u);

  // Settings fields beyond a 44-byte answer read 0.
  StepSettings settings;
  settings.i2cAddr = 0x36;
  settings.log = 1;
  record = encodeSettingRecord(settings, 0);
  // Cut to 44 bytes, the record still holds i2cAddr but no longer reaches log.
  record.resize(44);
  ASSERT_TRUE(decodeStepSettings(table, std::span(record).subspan(2)));
  EXPECT_EQ(table.steps[0].settings.i2cAddr, 0x36);
  EXPECT_EQ(table.steps[0].settings.log, 0);
}

}  // namespace
}  // namespace varlo
