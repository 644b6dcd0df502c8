// The script compiler: the store records a script sends, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "board/command_protocol.h"
#include "scripts/script_compiler.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;

class CompilerTest : public test::OpenBoardFixture {
 protected:
  void SetUp() override {
    OpenBoardFixture::SetUp();
    record_->steps.frameSizes.assign(400, FrameSize{});
  }

  // The store records the board received for one compiled script.
  // The script is read from a stream, or from memory when `fromText` is set.
  std::vector<Bytes> compile(const std::string& script, int stepId, const std::string& name = "step.txt",
                             bool fromText = false) {
    const uint64_t before = board_->frameCount();
    std::istringstream in(script);
    if (fromText)
      compileStepScript(record_->link, record_->steps, 0, std::string_view(script), stepId, name, nullptr, 0);
    else
      compileStepScript(record_->link, record_->steps, 0, in, stepId, name, nullptr, 0);
    std::vector<Bytes> records;
    // The board keeps the last frames: the script's are at their end.
    const auto sent = static_cast<size_t>(board_->frameCount() - before);
    auto frames = board_->recentFrames();
    EXPECT_LE(sent, frames.size());
    for (size_t i = frames.size() - std::min(sent, frames.size()); i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].code, kBoardCommand);
      records.push_back(frames[i].payload);
    }
    return records;
  }

  static Bytes header(int stepId, uint8_t kind, int count0, int count1) {
    Bytes h(74, 0);
    h[1] = 2, h[2] = uint8_t(stepId >> 8), h[3] = uint8_t(stepId);
    h[4] = kind;
    h[12] = uint8_t(count0), h[16] = uint8_t(count1);
    h[18] = 4, h[19] = uint8_t(stepId >> 8), h[20] = uint8_t(stepId);
    return h;
  }

  static Bytes action(int stepId, uint8_t list, int index, uint8_t type, int32_t value, uint8_t length, Bytes data = {}) {
    Bytes a{0x00, 0x03, uint8_t(stepId >> 8), uint8_t(stepId), list, uint8_t(index >> 8), uint8_t(index),
            0, 0, 0, type, uint8_t(uint32_t(value) >> 24), uint8_t(uint32_t(value) >> 16), uint8_t(uint32_t(value) >> 8),
            uint8_t(value), length};
    // Resized and filled: GCC 12 misreads an insert after a braced list at -O3 (-Warray-bounds).
    const size_t head = a.size();
    a.resize(head + data.size());
    std::copy(data.begin(), data.end(), a.begin() + long(head));
    return a;
  }

};

TEST_F(CompilerTest, StreamScriptSendsRecordsInTheOrderSectionsEnd) {
  const std::string script =
      "\xEF\xBB\xBF[SETTING] // a byte-order mark before the header\n"
      "I2C_ADDR = 0x3C\n"
      "DATA_RATE = 537600000\n"
      "PIC_WIDTH = 0x0A20\n"
      "PIC_HEIGHT = 1944 // lines\n"
      "FORMAT = 6\n"
      "LANE = 4\n"
      "REF_CLK = -2\n"
      "I2C_NO_ACK = 1\n"
      "CRC = 1\n"
      "SKIP = 300\n"
      "SNAP_CNT = 2\n"
      "LOG = 1\n"
      "[STREAM_ON]\n"
      "PWR : 1\n"
      "I2C_W : 3,0x31,0x03,0x11\n"
      "I2C_R : 1, 2, 0x30, 0x2a\n"
      "[STREAM_OFF]\n"
      "DELAY : 100\n";
  auto records = compile(script, 7);
  ASSERT_EQ(records.size(), 7u);

  Bytes setting(49, 0);
  setting[1] = 4, setting[3] = 7;
  const Bytes values[] = {{0x20, 0x0B, 0x20, 0x00}, {0, 0, 0x0A, 0x20}, {0, 0, 0x07, 0x98}, {0, 0, 0, 6}, {0, 0, 0, 4}};
  for (int f = 0; f < 5; ++f) std::copy(values[f].begin(), values[f].end(), setting.begin() + 4 + 4 * f);
  setting[32] = setting[33] = setting[34] = 0xFF, setting[35] = 0xFE;  // REF_CLK -2
  setting[41] = 0x3C;   // I2C_ADDR
  setting[43] = 1;      // I2C_NO_ACK; byte 42 (I2C_10BIT) stays 0
  setting[44] = 1;      // CRC
  setting[46] = 44;     // SKIP 300 keeps its low byte
  setting[47] = 2;
  setting[48] = 1;
  EXPECT_EQ(records[0], setting);

  EXPECT_EQ(records[1], header(7, 0, 3, 0));
  EXPECT_EQ(records[2], action(7, 0, 0, 2, 1, 0));
  EXPECT_EQ(records[3], action(7, 0, 1, 0, 0, 3, {0x31, 0x03, 0x11}));
  EXPECT_EQ(records[4], (Bytes{0, 3, 0, 7, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 1, 0x30, 0x2A}));
  EXPECT_EQ(records[5], header(7, 0, 3, 1));
  EXPECT_EQ(records[6], action(7, 1, 0, 4, 100, 0));
  EXPECT_EQ(record_->steps.frameSizes[7].width, 2592);
  EXPECT_EQ(record_->steps.frameSizes[7].height, 1944);
}

TEST_F(CompilerTest, SettingLastControlStepsAndReads) {
  auto records = compile(
      "[STREAM_ON]\nRST : 0\n[SETTING]\nI2C_ADDR = 0x10\n", 1);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], header(1, 0, 1, 0));
  EXPECT_EQ(records[1], action(1, 0, 0, 3, 0, 0));
  EXPECT_EQ(records[2][1], 4);
  EXPECT_EQ(records[2][41], 0x10);

  // A control step: one header of kind 1 and its actions in list 0. A read
  // without register bytes carries none; step id 300 is 0x01 0x2C.
  records = compile("[CONTROL]\nI2C_R : 6\nI2C_R : 2, 0\nDELAY : 100 ms\nDELAY : 100ms\n", 300);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], header(300, 1, 3, 0));
  EXPECT_EQ(records[1], action(300, 0, 0, 1, 0, 6));
  EXPECT_EQ(records[1].size(), 16u);
  EXPECT_EQ(records[2], action(300, 0, 1, 1, 0, 2));
  EXPECT_EQ(records[3], action(300, 0, 2, 4, 100, 0));

  // A control section after a stream section starts the step afresh.
  records = compile("[STREAM_ON]\nPWR : 1\nPWR : 0\n[CONTROL]\nRST : 1\n", 2);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[3], header(2, 1, 1, 0));
}

TEST_F(CompilerTest, IgnoredLinesAndTheNextScriptStartsClean) {
  auto records = compile(
      "I2C_ADDR = 0x3C\n"            // before any header
      "[setting]\n"                  // not a header
      "[ SETTING ]\n"
      "[SETTING]\n"
      "i2c_addr = 0x3C\n"            // lower case key
      "PIC_WIDTH : 640\n"            // wrong separator
      "PWR = 1\n"                    // an action in [SETTING]
      "LANE = 12abc\n"               // not a number
      "LANE = \"4\"\n"               // quoted text is no number
      "LANE = +4\n"
      "[STREAM_ON] # comment\n"      // not a header: [SETTING] stays open
      "PWR : 1\n"
      "[STREAM_ON]\n"
      "LANE : 2\n"                   // a setting key in an action section
      "DELAY = 5\n"                  // wrong separator
      "FOO : 1\n"
      "I2C_W : 2, 0x30, 0x08, 0x42\n",  // extra values are ignored
      3);
  ASSERT_EQ(records.size(), 3u);
  // [SETTING] ends with no value taken: all zero.
  Bytes setting(49, 0);
  setting[1] = 4, setting[3] = 3;
  EXPECT_EQ(records[0], setting);
  EXPECT_EQ(records[1], header(3, 0, 1, 0));
  EXPECT_EQ(records[2], action(3, 0, 0, 0, 0, 2, {0x30, 0x08}));

  // Nothing carries over: a key line before the first header is ignored and
  // the step header has no counts of the script before.
  records = compile("PWR : 1\n[STREAM_OFF]\nPWR : 0\n", 4);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], header(4, 0, 0, 1));
}

TEST_F(CompilerTest, ShortCountsCarryOnlyTheBytesGiven) {
  auto records = compile(
      "[CONTROL]\n"
      "I2C_W : 4, 0x01, 0x02\n"        // two bytes given
      "I2C_W : 3, 0x01, zz, 0x03\n"    // stops at the first value that is not a number
      "I2C_W : 300, 1\n"               // a count beyond a byte refuses the line
      "I2C_R : 2, 3, 0x10\n"           // one register byte given
      "I2C_W : 0\n",
      5);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], header(5, 1, 4, 0));
  EXPECT_EQ(records[1], action(5, 0, 0, 0, 0, 2, {0x01, 0x02}));
  EXPECT_EQ(records[2], action(5, 0, 1, 0, 0, 1, {0x01}));
  EXPECT_EQ(records[3], action(5, 0, 2, 1, 1, 2, {0x10}));
  EXPECT_EQ(records[4], action(5, 0, 3, 0, 0, 0));
}

TEST_F(CompilerTest, AliasNames) {
  record_->steps.aliasList.assign(4, AliasEntry{});
  record_->steps.aliasCount = 0;
  compile("[SETTING]\nLANE = 1\n", 0, "plain.txt");
  compile("[SETTING]\n$ALIAS = First\n$ALIAS = Front camera, 1080p \n", 1, "aliased.txt");
  compile("[SETTING]\n$ALIAS = \"Quoted\"\n$ALIAS = \n", 2, "quoted.txt");
  compile("[SETTING]\n", 3, std::string(300, 'n'));
  ASSERT_EQ(record_->steps.aliasCount, 4);
  EXPECT_EQ(record_->steps.aliasList[0].name, "plain.txt");
  EXPECT_EQ(record_->steps.aliasList[1].name, "Front camera");
  EXPECT_EQ(record_->steps.aliasList[1].stepId, 1);
  EXPECT_EQ(record_->steps.aliasList[2].name, "\"Quoted\"");
  // A name longer than 255 bytes is cut there.
  EXPECT_EQ(record_->steps.aliasList[3].name, std::string(255, 'n'));
}

// A script held in memory is cut into lines and cleaned as the same bytes
// read from a stream.
TEST_F(CompilerTest, ScriptInMemoryCompilesAsFromAStream) {
  using namespace std::string_literals;
  const std::string longLine = "PWR : 1" + std::string(248, ' ');  // 255 bytes: what follows is a line of its own
  const std::string cases[] = {
      "[SETTING]\r\nI2C_ADDR = 0x3C\r\nPIC_WIDTH = 640\r\n[STREAM_ON]\r\nPWR : 1\r\n",
      "[CONTROL]\n" + longLine + "DELAY : 5\n",
      "[CONTROL]\n" + longLine + "\nRST : 1\n",
      "[CONTROL]\nRST : 1 // reset\n# note\nI2C_W : 2, 0x30\0, 0x08\nDELAY : 7"s,  // a zero byte ends its line
      "[SETTING]\nLANE = 2\n[STREAM_OFF]\nI2C_R : 1, 2, 0x30, 0x2a",
  };
  for (const std::string& script : cases) {
    const auto fromStream = compile(script, 9);
    ASSERT_FALSE(fromStream.empty()) << script;
    EXPECT_EQ(compile(script, 9, "step.txt", true), fromStream) << script;
  }
  // The long line ends where its 255 bytes end: DELAY is an action of its own.
  EXPECT_EQ(compile("[CONTROL]\n" + longLine + "DELAY : 5\n", 9, "step.txt", true)[0], header(9, 1, 2, 0));
}

TEST(ParseScriptLineTest, ReasonsForIgnoredLines) {
  struct Case {
    const char* line;
    Section section;
    ParsedLine::Kind kind;
  };
  const Case cases[] = {
      {"[CONTROL]", Section::setting, ParsedLine::Kind::header},
      {"LANE = 2", Section::none, ParsedLine::Kind::noSection},
      {"LANE = 2", Section::directory, ParsedLine::Kind::noSection},
      {"LANE 2", Section::setting, ParsedLine::Kind::noSection},
      {"PWR = 1", Section::setting, ParsedLine::Kind::otherSection},
      {"LANE : 1", Section::control, ParsedLine::Kind::otherSection},
      {"WIDTH = 1", Section::setting, ParsedLine::Kind::unknownKey},
      {"LANE  = 2", Section::setting, ParsedLine::Kind::setting},
      {"RST:2", Section::streamOff, ParsedLine::Kind::action},
  };
  for (const auto& c : cases) {
    std::string text = c.line;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ParsedLine parsed = parseScriptLine(std::span<char>(buffer.data(), text.size()), c.section);
    EXPECT_EQ(parsed.kind, c.kind) << c.line;
  }
}

}  // namespace
}  // namespace varlo
