// Split of a test-step script into a setting file and a register file.
#include "convert/split.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "convert_files.h"

namespace varlo {
namespace {

using test::fixture;
using test::readFile;
using test::writeFile;

// Each test writes its script to step.txt in the scratch directory and splits it into fixed output
// names, so setting() and registers() always read back the files of the latest run.
class Split : public test::ScratchDir {
 protected:
  int split(const std::string& script) {
    writeFile(path("step.txt"), script);
    return SplitTestStep(path("step.txt"), path("step.setting.txt"), path("step.Register.ovt"));
  }
  std::string setting() const { return readFile(path("step.setting.txt")); }
  std::string registers() const { return readFile(path("step.Register.ovt")); }
};

// The three fixture files are compared byte for byte, so any change in spacing or line ends in
// either output fails here.
TEST_F(Split, SendsEachLineToItsFile) {
  EXPECT_EQ(SplitTestStep(fixture("split/script.txt"), path("step.setting.txt"),
                          path("step.Register.ovt")),
            0);
  EXPECT_EQ(setting(), readFile(fixture("split/expected.setting.txt")));
  EXPECT_EQ(registers(), readFile(fixture("split/expected.Register.ovt")));
}

// 150000 lines cycle by i % 3 through a write, a read and a delay; i = 1, for example, gives
// "I2C_R: 2, 0x2, 0x00, 0x01". The in-memory split is the reference, and it must pass 1 MiB of
// register text so the file path is held to it on a large input.
TEST_F(Split, ALargeScriptSplitsIntoTheBytesOfTheSplitInMemory) {
  std::string script = "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\n";
  char line[64];
  for (int i = 0; i < 150000; ++i) {
    if (i % 3 == 0) std::snprintf(line, sizeof line, "I2C_W: 3, 0x%02x, 0x%02x, 0x%02x\n", i >> 8 & 0xFF, i & 0xFF, i % 7);
    else if (i % 3 == 1) std::snprintf(line, sizeof line, "I2C_R: %d, 0x2, 0x%02x, 0x%02x\n", 1 + i % 16, i >> 8 & 0xFF, i & 0xFF);
    else std::snprintf(line, sizeof line, "DELAY: %d\n", i % 9);
    script += line;
  }
  script += "[STREAM_OFF]\nPWR: 0\n";
  const SplitTexts expected = splitTestStepText(script);
  ASSERT_GT(expected.registers.size(), std::size_t{1} << 20);
  EXPECT_EQ(split(script), 0);
  // EXPECT_TRUE on == keeps a failure from printing both texts of over a megabyte.
  EXPECT_TRUE(setting() == expected.setting);
  EXPECT_TRUE(registers() == expected.registers);
}

TEST_F(Split, DeviceFollowsTheI2cAddressLines) {
  EXPECT_EQ(split("[SETTING]\n"
                  "I2C_ADDR = 54\n"
                  "[STREAM_ON]\n"
                  "I2C_W: 2, 0x1a, 0x80\n"
                  "I2C_ADDR=0x10 // second device\n"
                  "I2C_R: 1, 1, 0x30\n"
                  "I2C_ADDR =\n"
                  "I2C_ADDR = none\n"
                  "I2C_ADDR 0x20\n"
                  "I2C_W: 2, 1, 2\n"),
            0);
  // 54 is 0x36, shifted left to device 6c; 0x10 gives 20, and a read sets the low bit to make 21.
  // The last write still goes to 20, so the three malformed I2C_ADDR lines left the address at
  // 0x10. Every I2C_ADDR line stays in the setting file.
  EXPECT_EQ(registers(), "6c 1a 80\n21 1 30\n20 01 02\n");
  EXPECT_EQ(setting(),
            "[SETTING]\nI2C_ADDR = 54\n[STREAM_ON]\nI2C_ADDR=0x10 // second device\n"
            "I2C_ADDR =\nI2C_ADDR = none\nI2C_ADDR 0x20\n");
}

TEST_F(Split, ActionsBeforeAnyI2cAddressUseTheFirstAddressOfTheScript) {
  // The action comes before any address line, yet takes 0x36 (device 6c), the first address in the
  // script, not the later 0x10.
  EXPECT_EQ(split("[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[SETTING]\nI2C_ADDR = 0x36\nI2C_ADDR = 0x10\n"), 0);
  EXPECT_EQ(registers(), "6c 1a 80\n");
}

// Blank and comment lines, with their CR LF, survive only before the first stream section; after
// [STREAM_OFF] the empty line, "// gone" and the blank-only line are dropped. The last line has no
// line end and gets none added.
TEST_F(Split, KeepsBlankAndCommentLinesOnlyBeforeTheFirstStreamSection) {
  const std::string script =
      "\r\n"
      "# header\r\n"
      "[SETTING]\r\n"
      "$ALIAS = 100% \"Preview\"\r\n"
      "[STREAM_OFF]\r\n"
      "\r\n"
      "// gone\r\n"
      "[SETTING]\r\n"
      "   \r\n"
      "RST: 0";
  EXPECT_EQ(split(script), 0);
  EXPECT_EQ(setting(),
            "\r\n# header\r\n[SETTING]\r\n$ALIAS = 100% \"Preview\"\r\n[STREAM_OFF]\r\n"
            "[SETTING]\r\nRST: 0");
  EXPECT_EQ(registers(), "");
}

TEST_F(Split, FieldsFollowTheLenientNumberRules) {
  EXPECT_EQ(split("I2C_ADDR = 0x36\n"
                  "I2C_W: 0x03, 0x3a, 0x1c, 0x05\n"    // count reads as 0
                  "I2C_W: 2, 0X1A junk, 128abc\n"      // leading digits count
                  "I2C_W: 2, 0x1ff, -1\n"              // low 8 bits of each byte
                  "I2C_W:2,1,2,3\n"                    // extra fields are ignored
                  "I2C_R: 300, 2, 0x3a, 0x1c, 0x99\n"  // count in hex, length 2
                  "I2C_R: 1, 3, 0, 0x30, 0x2a\n"       // every register byte
                  "I2C_W: 4, 0x3a, 0x1c, 0x12\n"       // too few: dropped
                  "I2C_R: 2, 2, 0x3a\n"                // too few: dropped
                  "I2C_R:\n"                           // no fields: dropped
                  "I2C_W:\n"),                         // no fields: dropped
            0);
  // A line whose count reads as 0 passes through unchanged and is followed by an empty line, hence
  // "\n\n". 300 is written as 12c, and 0x1ff and -1 both keep only their low byte, ff.
  EXPECT_EQ(registers(),
            "I2C_W: 0x03, 0x3a, 0x1c, 0x05\n\n"
            "6c 1a 80\n"
            "6c ff ff\n"
            "6c 01 02\n"
            "6d 12c 3a1c\n"
            "6d 1 0030 2a\n");
  EXPECT_EQ(setting(), "I2C_ADDR = 0x36\n");
}

// A field that is not a number keeps the whole line as it is in the register file, again followed
// by an empty line.
TEST_F(Split, FieldsThatAreNotNumbersPassTheLineThroughUnchanged) {
  EXPECT_EQ(split("I2C_ADDR = 0x36\n"
                  "I2C_W: two, 1, 2\n"
                  "I2C_W: 2, 0x1a, ,\n"
                  "I2C_R: many, 1, 0x30\n"
                  "I2C_R: 1, one, 0x30\n"
                  "I2C_R: 1, 1, reg\n"),
            0);
  EXPECT_EQ(registers(),
            "I2C_W: two, 1, 2\n\n"
            "I2C_W: 2, 0x1a, ,\n\n"
            "I2C_R: many, 1, 0x30\n\n"
            "I2C_R: 1, one, 0x30\n\n"
            "I2C_R: 1, 1, reg\n\n");
}

// The long line is 258 bytes: its first 255 form a setting line with its own line end, and the 3
// blanks left over form a blank line that is dropped after the stream section. With no I2C_ADDR
// the write goes to device 00.
TEST_F(Split, LinesLongerThan255BytesAreSplitLikeTheCompilerReadsThem) {
  // The first 255 bytes hold a setting line, the rest is blank: the setting
  // line keeps a line end of its own and the next line stays separate.
  const std::string longLine = "LANE = 2" + std::string(250, ' ');
  EXPECT_EQ(split("[STREAM_ON]\n" + longLine + "\nI2C_W: 2, 1, 2\nDELAY: 1\n"), 0);
  EXPECT_EQ(setting(), "[STREAM_ON]\n" + longLine.substr(0, 255) + "\nDELAY: 1\n");
  EXPECT_EQ(registers(), "00 01 02\n");
}

// One script with the setting and register texts it must give; each case is checked through the
// files and through the in-memory split.
struct HiddenBytesCase {
  const char* name;
  std::string script;
  std::string setting;
  std::string registers;
};

TEST_F(Split, HiddenBytesFollowTheLineRules) {
  using namespace std::string_literals;
  // The comment line is 303 bytes; its first 255-byte piece is the comment and is dropped, and the
  // 48 x's from offset 252 of longComment on are no comment, so they stay in the setting file.
  const std::string longComment(300, 'x');
  const HiddenBytesCase cases[] = {
      {"CR LF lines", "I2C_ADDR = 0x36\r\nI2C_W: 2, 0x1a, 0x80\r\nI2C_R: 1, 1, 0x30\r\n",
       "I2C_ADDR = 0x36\r\n", "6c 1a 80\n6d 1 30\n"},
      {"last action line without an end", "I2C_ADDR = 0x36\nPWR: 1\nI2C_W: 2, 0x1a, 0x80", "I2C_ADDR = 0x36\nPWR: 1\n",
       "6c 1a 80\n"},
      {"an action line ends at a zero byte", "I2C_W: 2, 1\0, 2\nI2C_W: 2, 3, 4\0x\n"s, "", "00 03 04\n"},
      {"setting lines keep their zero bytes", "$ALIAS = A\0B\n[STREAM_ON]\n\0PWR\nRST: 1\0x\n"s,
       "$ALIAS = A\0B\n[STREAM_ON]\nRST: 1\0x\n"s, ""},
      // A pass-through line keeps its bytes and gets a line end of its own.
      {"pass-through line with a zero byte", "I2C_W: x, 1\0z"s, "", "I2C_W: x, 1\0z\n"s},
      {"long comment tail is a line of its own", "[STREAM_ON]\n// " + longComment + "\nI2C_W: 2, 1, 2\n",
       "[STREAM_ON]\n" + longComment.substr(252) + "\n", "00 01 02\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.script), 0) << c.name;
    EXPECT_EQ(setting(), c.setting) << c.name;
    EXPECT_EQ(registers(), c.registers) << c.name;
    const SplitTexts texts = splitTestStepText(c.script);
    EXPECT_EQ(texts.setting, c.setting) << c.name;
    EXPECT_EQ(texts.registers, c.registers) << c.name;
  }
}

// The codes are -3 when the script cannot be opened, -1 when the setting file cannot be written
// and -2 when the register file cannot be written. A failure on an earlier file leaves a later
// output uncreated.
TEST_F(Split, ReportsFilesThatCannotBeOpened) {
  writeFile(path("step.txt"), "I2C_W: 2, 1, 2\n");
  EXPECT_EQ(SplitTestStep(path("missing.txt"), path("s.txt"), path("r.ovt")), -3);
  EXPECT_FALSE(std::filesystem::exists(path("s.txt")));
  EXPECT_EQ(SplitTestStep(path("step.txt"), path("no-dir/s.txt"), path("r.ovt")), -1);
  EXPECT_FALSE(std::filesystem::exists(path("r.ovt")));
  EXPECT_EQ(SplitTestStep(path("step.txt"), path("s.txt"), path("no-dir/r.ovt")), -2);
#ifdef _WIN32
  // GTEST_SKIP ends the test here, so the full-device checks run only off Windows.
  GTEST_SKIP() << "writing to a full device: Windows has none (/dev/full)";
#else
  // Writing fails on a full device.
  EXPECT_EQ(SplitTestStep(path("step.txt"), path("s.txt"), "/dev/full"), -2);
  // A script of comment bytes alone gives the setting file content to write, so writing it to the
  // full device reports -1.
  writeFile(path("step.txt"), std::string(10000, '#'));
  EXPECT_EQ(SplitTestStep(path("step.txt"), "/dev/full", path("r.ovt")), -1);
#endif
}

// A run never destroys its inputs, and a failed run leaves earlier files as
// they were.
TEST_F(Split, InputsAndEarlierFilesAreNeverDestroyed) {
  const std::string script = "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\nI2C_W: 2, 1, 2\n";
  writeFile(path("step.txt"), script);
#ifdef _WIN32
  // The same file under another name: Wine makes no symbolic links.
  std::filesystem::create_hard_link(path("step.txt"), path("link.txt"));
#else
  // The link names the script by another path, so the register output is checked against the file
  // itself, not only its name.
  std::filesystem::create_symlink(path("step.txt"), path("link.txt"));
#endif
  struct Case {
    const char* name;
    std::filesystem::path setting, registers;
    int result;
  };
  // In each case the script must be read back unchanged; the result says which output was refused.
  const Case cases[] = {
      {"setting is the script", path("step.txt"), path("r.ovt"), -1},
      {"register is the script", path("s.txt"), path("step.txt"), -2},
      {"register is the script through a link", path("s.txt"), path("link.txt"), -2},
      {"both outputs one file", path("s.txt"), path("s.txt"), -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitTestStep(path("step.txt"), c.setting, c.registers), c.result) << c.name;
    EXPECT_EQ(readFile(path("step.txt")), script) << c.name;
  }
  // A register file that cannot be written leaves the setting file as it was.
  writeFile(path("s.txt"), "earlier setting\n");
  // A register file that cannot be written leaves the earlier setting file as it was.
  EXPECT_EQ(SplitTestStep(path("step.txt"), path("s.txt"), path("no-dir/r.ovt")), -2);
  EXPECT_EQ(readFile(path("s.txt")), "earlier setting\n");
  // Windows has no full device (/dev/full) to write to.
#ifndef _WIN32
  EXPECT_EQ(SplitTestStep(path("step.txt"), path("s.txt"), "/dev/full"), -2);
  EXPECT_EQ(readFile(path("s.txt")), "earlier setting\n");
#endif
  // Nothing is left under a temporary name.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace varlo
