// Merge of a setting file and a register file into test-step scripts.
#include "convert/merge.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "convert_files.h"

namespace varlo {
namespace {

using test::fixture;
using test::readFile;
using test::writeFile;

class Merge : public test::ScratchDir {
 protected:
  // Merges the two texts into "s+r.txt" and gives the result.
  int merge(const std::string& setting, const std::string& registers) {
    writeFile(path("s.txt"), setting);
    writeFile(path("r.ovt"), registers);
    return MergeSettingAndRegister(output(), path("s.txt"), path("r.ovt"));
  }
  std::filesystem::path output() const { return path("s+r.txt"); }
  std::string script(const std::string& name = "s+r.txt") const { return readFile(path(name)); }
};

constexpr const char* basicSetting =
    "[SETTING]\n"
    "I2C_ADDR = 0x10\n"
    "[STREAM_ON]\n"
    "PWR: 1\n"
    "[STREAM_OFF]\n";

TEST_F(Merge, SeveralDevicesGiveOneScriptEach) {
  const int result = MergeSettingAndRegister(output(), fixture("merge/setting.txt"),
                                             fixture("merge/register.ovt"));
  EXPECT_EQ(result, 3);
  EXPECT_EQ(script("s+r.txt"), readFile(fixture("merge/expected.txt")));
  EXPECT_EQ(script("s+r~01.txt"), readFile(fixture("merge/expected~01.txt")));
  EXPECT_EQ(script("s+r~02.txt"), readFile(fixture("merge/expected~02.txt")));
  EXPECT_FALSE(std::filesystem::exists(path("s+r~03.txt")));
}

// Register lines of one device, a read or a write in turn, with a line in
// another form (a comment) now and then.
std::string registerLines(unsigned device, int count) {
  std::string text;
  char line[64];
  for (int i = 0; i < count; ++i) {
    if (i % 1000 == 7) std::snprintf(line, sizeof line, "%02x %04x %02x ; note %d\n", device, i & 0xFFFF, i & 0xFF, i);
    else if (i % 2 == 0) std::snprintf(line, sizeof line, "%02x %04x %02x\n", device, i & 0xFFFF, i & 0xFF);
    else std::snprintf(line, sizeof line, "%02x %x %04x\n", device + 1, 1 + i % 16, i & 0xFFFF);
    text += line;
  }
  return text;
}

TEST_F(Merge, LargeScriptsAreTheBytesOfTheMergeInMemory) {
  // Scripts of some MB and one of a few lines: the files hold exactly what
  // the merge in memory gives, however they are written.
  const std::string registers = registerLines(0x6c, 60000) + registerLines(0x20, 3) + registerLines(0x6c, 90000);
  const std::vector<std::string> expected = mergedScripts(basicSetting, registers);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_GT(expected[2].size(), std::size_t{2} << 20);
  EXPECT_EQ(merge(basicSetting, registers), 3);
  EXPECT_TRUE(script("s+r.txt") == expected[0]);
  EXPECT_TRUE(script("s+r~01.txt") == expected[1]);
  EXPECT_TRUE(script("s+r~02.txt") == expected[2]);

  // A script whose name is taken by a folder stops the merge there; the
  // scripts before it are whole, and no temporary file is left.
  std::filesystem::remove(path("s+r~01.txt"));
  std::filesystem::create_directory(path("s+r~01.txt"));
  std::filesystem::remove(path("s+r.txt"));
  EXPECT_EQ(merge(basicSetting, registers), 1);
  EXPECT_TRUE(script("s+r.txt") == expected[0]);
  EXPECT_TRUE(std::filesystem::is_directory(path("s+r~01.txt")));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path("")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"r.ovt", "s+r.txt", "s+r~01.txt", "s+r~02.txt", "s.txt"}));
}

TEST_F(Merge, RegisterFileWithoutRegisterLinesGivesACopy) {
  const std::string setting = std::string(basicSetting) + "\n// after\nRST: 0";
  EXPECT_EQ(merge(setting, ""), 0);
  EXPECT_EQ(script(), setting);
  EXPECT_EQ(merge(setting, "; only comments\n\n// and text\nI2C_W: 2, 0x1a, 0x80\n"), 0);
  EXPECT_EQ(script(), setting);
}

TEST_F(Merge, ARegisterLineWithOnlyADeviceStartsAScriptWithoutAction) {
  EXPECT_EQ(merge(basicSetting, "6c\n"), 1);
  EXPECT_EQ(script(), "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\n[STREAM_OFF]\n");
}

TEST_F(Merge, ReadsAndWritesOfOneDeviceShareAScript) {
  EXPECT_EQ(merge(basicSetting, "6c 1a 80\n6d 1 1a\n0x6C 1b 81\n"), 1);
  EXPECT_EQ(script(),
            "[SETTING]\n"
            "I2C_ADDR=0x36\n"
            "[STREAM_ON]\n"
            "PWR: 1\n"
            "I2C_W: 2, 0x1a, 0x80\n"
            "I2C_R: 1, 0x1, 0x1a\n"
            "I2C_W: 2, 0x1b, 0x81\n"
            "[STREAM_OFF]\n");
  EXPECT_FALSE(std::filesystem::exists(path("s+r~01.txt")));
}

TEST_F(Merge, CopiesLinesVerbatimAndDropsBlanksOnlyInsideStreamOn) {
  const std::string setting =
      "# step\r\n"
      "\r\n"
      "[SETTING]\r\n"
      "$ALIAS = 100% \"Preview\", raw\r\n"
      "[STREAM_ON]\r\n"
      "\r\n"
      "# not here\r\n"
      "DELAY: 5\r\n"
      "[STREAM_OFF] // end\r\n"
      "RST: 0\r\n";
  EXPECT_EQ(merge(setting, "20 01 02\r\n"), 1);
  EXPECT_EQ(script(),
            "# step\r\n"
            "\r\n"
            "[SETTING]\r\n"
            "$ALIAS = 100% \"Preview\", raw\r\n"
            "[STREAM_ON]\r\n"
            "DELAY: 5\r\n"
            "I2C_W: 2, 0x01, 0x02\n"
            "[STREAM_OFF] // end\r\n");
}

TEST_F(Merge, StreamOffBeforeStreamOnIsAnOrdinaryLine) {
  EXPECT_EQ(merge("[STREAM_OFF]\n[STREAM_ON]\n[STREAM_OFF]\n", "6c 1a 80\n"), 1);
  EXPECT_EQ(script(), "[STREAM_OFF]\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
}

TEST_F(Merge, ALineOf255BytesInsideStreamOnKeepsItsLineEnd) {
  // The 255 bytes are read as one line and the line feed as the next, blank
  // one, which is dropped; the copied line still ends with a line feed.
  const std::string longLine = "DELAY: 5" + std::string(247, ' ');
  EXPECT_EQ(merge("[STREAM_ON]\n" + longLine + "\nPWR: 1\n[STREAM_OFF]\n", "6c 1a 80\n"), 1);
  EXPECT_EQ(script(), "[STREAM_ON]\n" + longLine + "\nPWR: 1\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
}

TEST_F(Merge, LongRegisterLinesAreReadWhole) {
  // A long comment whose tail would start with a hexadecimal digit at byte
  // 128 (where a 127-byte read would cut) must not become a register line.
  std::string registers = "6c 1a 80 ; " + std::string(116, '-') + "ab 01 02\n";
  std::string actions = "I2C_W: 2, 0x1a, 0x80\n";
  EXPECT_EQ(merge(basicSetting, registers), 1);
  EXPECT_EQ(script(), "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\n" + actions + "[STREAM_OFF]\n");
}

TEST_F(Merge, WithoutStreamOffTheRegisterLinesFollowTheSettingText) {
  // The last line has no line feed; the action lines still start a line, the
  // group's first line is kept and each group gets its own script.
  const std::string setting = "[SETTING]\nI2C_ADDR = 0x10\n[STREAM_ON]\n\nPWR: 1";
  EXPECT_EQ(merge(setting, "6c 1a 80\n6c 1b 81\n20 01 02\n"), 2);
  EXPECT_EQ(script(),
            "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\n"
            "I2C_W: 2, 0x1a, 0x80\nI2C_W: 2, 0x1b, 0x81\n");
  EXPECT_EQ(script("s+r~01.txt"), "[SETTING]\nI2C_ADDR=0x10\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x01, 0x02\n");
  EXPECT_FALSE(std::filesystem::exists(path("s+r~00.txt")));
}

TEST_F(Merge, WithoutStreamOnTheWholeSettingFileIsCopied) {
  EXPECT_EQ(merge("[SETTING]\n\nI2C_ADDR = 0x10\n", "6c 1a 80\n"), 1);
  EXPECT_EQ(script(), "[SETTING]\n\nI2C_ADDR=0x36\nI2C_W: 2, 0x1a, 0x80\n");
}

TEST_F(Merge, ManyGroupsNumberTheirScriptsPast99) {
  std::string registers;
  for (int i = 0; i < 101; ++i) registers += (i % 2 == 0 ? "6c 1a 80\n" : "20 01 02\n");
  EXPECT_EQ(merge("$ALIAS = A\n[STREAM_ON]\n[STREAM_OFF]\n", registers), 101);
  EXPECT_EQ(script("s+r~99.txt"), "$ALIAS = A~99\n[STREAM_ON]\nI2C_W: 2, 0x01, 0x02\n[STREAM_OFF]\n");
  EXPECT_EQ(script("s+r~100.txt"), "$ALIAS = A~100\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
}

TEST_F(Merge, FailsWithoutWritingWhenAnInputCannotBeOpened) {
  writeFile(path("s.txt"), basicSetting);
  writeFile(path("r.ovt"), "6c 1a 80\n");
  EXPECT_EQ(MergeSettingAndRegister(output(), path("missing.txt"), path("r.ovt")), -1);
  EXPECT_EQ(MergeSettingAndRegister(output(), path("s.txt"), path("missing.ovt")), -2);
  EXPECT_EQ(MergeSettingAndRegister(output(), dir_, path("r.ovt")), -1);
  EXPECT_FALSE(std::filesystem::exists(output()));
  EXPECT_EQ(MergeSettingAndRegister(path("no-dir/out.txt"), path("s.txt"), path("r.ovt")), -3);
}

TEST_F(Merge, OverwritesAnExistingOutput) {
  writeFile(output(), std::string(1000, 'x'));
  EXPECT_EQ(merge(basicSetting, ""), 0);
  EXPECT_EQ(script(), basicSetting);
}

TEST_F(Merge, StopsWhenAFurtherScriptCannotBeCreated) {
  std::filesystem::create_directory(path("s+r~01.txt"));
  EXPECT_EQ(merge(basicSetting, "6c 1a 80\n20 01 02\n6c 1b 81\n"), 1);
  EXPECT_EQ(script(), "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
  EXPECT_FALSE(std::filesystem::exists(path("s+r~02.txt")));
}

TEST_F(Merge, AFurtherScriptNameTooLongForTheFileSystemStopsTheMerge) {
  // 250 + ".txt" fits a file name; 250 + "~01.txt" does not.
  const auto longOutput = path(std::string(250, 'n') + ".txt");
  writeFile(path("s.txt"), basicSetting);
  writeFile(path("r.ovt"), "6c 1a 80\n20 01 02\n");
  EXPECT_EQ(MergeSettingAndRegister(longOutput, path("s.txt"), path("r.ovt")), 1);
  EXPECT_EQ(readFile(longOutput),
            "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
}

#ifndef _WIN32
// Runs a merge in a child process whose files may not grow past `limit`
// bytes, and gives the merge's result as the exit status + 10.
void mergeWithFileSizeLimit(const std::filesystem::path& output, const std::filesystem::path& setting,
                            const std::filesystem::path& registers, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit fileSize{limit, limit};
  setrlimit(RLIMIT_FSIZE, &fileSize);
  std::_Exit(MergeSettingAndRegister(output, setting, registers) + 10);
}
#endif

TEST_F(Merge, AScriptThatCannotBeWrittenIsRemovedAndReported) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file size limit (RLIMIT_FSIZE), which Windows does not have";
#else
  writeFile(path("s.txt"), std::string(5000, '#') + "\n[STREAM_ON]\n[STREAM_OFF]\n");
  writeFile(path("r.ovt"), "6c 1a 80\n");
  EXPECT_EXIT(mergeWithFileSizeLimit(output(), path("s.txt"), path("r.ovt"), 1000),
              ::testing::ExitedWithCode(10 - 3), "");
  EXPECT_FALSE(std::filesystem::exists(output()));

  // A further script that fails: the scripts before it count.
  writeFile(path("s.txt"), "[STREAM_ON]\n[STREAM_OFF]\n");
  std::string registers = "6c 1a 80\n20";
  for (int i = 0; i < 200; ++i) registers += " 01";
  writeFile(path("r.ovt"), registers + "\n");
  EXPECT_EXIT(mergeWithFileSizeLimit(output(), path("s.txt"), path("r.ovt"), 300),
              ::testing::ExitedWithCode(10 + 1), "");
  EXPECT_TRUE(std::filesystem::exists(output()));
  EXPECT_FALSE(std::filesystem::exists(path("s+r~01.txt")));
#endif
}

struct HiddenBytesCase {
  const char* name;
  std::string setting;
  std::string registers;
  std::vector<std::string> scripts;  // the output, then the further scripts
};

// Line ends, zero bytes and long comments reach the scripts as the line rules say.
TEST_F(Merge, HiddenBytesFollowTheLineRules) {
  using namespace std::string_literals;
  const std::string longComment(300, 'x');
  const HiddenBytesCase cases[] = {
      {"CR LF register lines", basicSetting, "6c 1a 80\r\n6d 1 1a\r\n",
       {"[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x1a, 0x80\nI2C_R: 1, 0x1, 0x1a\n[STREAM_OFF]\n"}},
      {"last register line without an end", basicSetting, "6c 1a 80\n20 01 02",
       {"[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n",
        "[SETTING]\nI2C_ADDR=0x10\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x01, 0x02\n[STREAM_OFF]\n"}},
      {"last setting line without an end", "[STREAM_ON]\n[STREAM_OFF]", "6c 1a 80\n",
       {"[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]"}},
      {"a register line ends at a zero byte", basicSetting, "6c 1a\0 80\n6c\0 1b\n"s,
       {"[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\nI2C_W: 1, 0x1a\n[STREAM_OFF]\n"}},
      {"setting lines with zero bytes are copied as they are, or dropped as blank inside [STREAM_ON]",
       "$ALIAS = A\0B\n[STREAM_ON]\n\0PWR: 1\nRST: 1\0x\n[STREAM_OFF]\n"s, "6c 1a 80\n20 01 02\n",
       {"$ALIAS = A\0B\n[STREAM_ON]\nRST: 1\0x\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n"s,
        "$ALIAS = A~01\n[STREAM_ON]\nRST: 1\0x\nI2C_W: 2, 0x01, 0x02\n[STREAM_OFF]\n"s}},
      {"long comments in the register file", basicSetting,
       "; " + longComment + " 6c 1a 80\n# " + longComment + "\n6c 1b 81 ; 6d " + longComment + "\n// 20 01 02\n",
       {"[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\nI2C_W: 2, 0x1b, 0x81\n[STREAM_OFF]\n"}},
      // The setting file is read in lines of 255 bytes, like the compiler
      // reads the script: a long comment's tail is a line of its own.
      {"long comment inside [STREAM_ON]", "[STREAM_ON]\n// " + longComment + "\n[STREAM_OFF]\n", "6c 1a 80\n",
       {"[STREAM_ON]\n" + longComment.substr(252) + "\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n"}},
  };
  for (const auto& c : cases) {
    for (unsigned k = 1; k < 3; ++k) std::filesystem::remove(mergedScriptPath(output(), k));
    EXPECT_EQ(merge(c.setting, c.registers), static_cast<int>(c.scripts.size())) << c.name;
    for (std::size_t k = 0; k < c.scripts.size(); ++k)
      EXPECT_EQ(readFile(k == 0 ? output() : mergedScriptPath(output(), static_cast<unsigned>(k))), c.scripts[k])
          << c.name << ", script " << k;
    EXPECT_FALSE(std::filesystem::exists(mergedScriptPath(output(), static_cast<unsigned>(c.scripts.size()))))
        << c.name;
    // The same merge in memory gives the same scripts.
    EXPECT_EQ(mergedScripts(c.setting, c.registers), c.scripts) << c.name;
  }
}

TEST_F(Merge, AThousandDevicesGiveAThousandScripts) {
  std::string registers;
  for (int group = 0; group < 1000; ++group) {
    const std::string device = group % 2 == 0 ? "20" : "6c";
    for (int line = 0; line < 3; ++line) registers += device + " " + std::to_string(10 + line) + " 0" + std::to_string(group % 10) + "\n";
  }
  EXPECT_EQ(merge("$ALIAS = A\nI2C_ADDR = 1\n[STREAM_ON]\n[STREAM_OFF]\nRST: 0\n", registers), 1000);
  for (int group = 0; group < 1000; ++group) {
    const std::string address = group % 2 == 0 ? "10" : "36";
    std::string expected = group == 0 ? "$ALIAS = A\n" : "$ALIAS = A~" + std::string(group < 10 ? "0" : "") + std::to_string(group) + "\n";
    expected += "I2C_ADDR=0x" + address + "\n[STREAM_ON]\n";
    for (int line = 0; line < 3; ++line)
      expected += "I2C_W: 2, 0x" + std::to_string(10 + line) + ", 0x0" + std::to_string(group % 10) + "\n";
    expected += "[STREAM_OFF]\n";
    ASSERT_EQ(script(group == 0 ? "s+r.txt" : mergedScriptPath("s+r.txt", static_cast<unsigned>(group)).string()), expected)
        << "script " << group;
  }
  EXPECT_FALSE(std::filesystem::exists(path("s+r~1000.txt")));
}

TEST_F(Merge, AOneMegabyteRegisterLineKeepsEveryByte) {
  constexpr int byteCount = 340'000;
  std::string registers = "6c 3a1c";
  std::string action = "I2C_W: " + std::to_string(byteCount) + ", 0x3a, 0x1c";
  for (int i = 2; i < byteCount; ++i) {
    const char digit = static_cast<char>('0' + i % 10);
    registers += " 5";
    registers += digit;
    action += ", 0x5";
    action += digit;
  }
  ASSERT_GT(registers.size(), 1'000'000u);
  EXPECT_EQ(merge(basicSetting, registers + "\n6d 1 1a\n"), 1);
  EXPECT_EQ(script(), "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nPWR: 1\n" + action +
                          "\nI2C_R: 1, 0x1, 0x1a\n[STREAM_OFF]\n");
}

// The sink that takes the scripts of a merge in memory decides how far it goes.
TEST(MergeInMemory, ARefusedScriptEndsTheMergeWithTheCountBeforeIt) {
  const std::string registers = "6c 1a 80\n20 01 02\n6c 1b 81\n";
  for (const unsigned refused : {0u, 1u, 2u}) {
    std::vector<unsigned> offered;
    const int result = mergeSettingAndRegisterText(basicSetting, registers, [&](unsigned k, std::string_view) {
      offered.push_back(k);
      return k != refused;
    });
    EXPECT_EQ(result, refused == 0 ? -3 : static_cast<int>(refused));
    EXPECT_EQ(offered.size(), refused + 1);
  }
  EXPECT_EQ(mergedScripts(basicSetting, ""), std::vector<std::string>{basicSetting});
}

TEST(MergedScriptPath, AddsTheNumberBeforeTxtInTheOutputDirectory) {
  EXPECT_EQ(mergedScriptPath("dir/a+b.txt", 1), std::filesystem::path("dir/a+b~01.txt"));
  EXPECT_EQ(mergedScriptPath("s.txt+r.ovt.txt", 2), std::filesystem::path("s.txt+r.ovt~02.txt"));
  EXPECT_EQ(mergedScriptPath("/x/noext", 12), std::filesystem::path("/x/noext~12.txt"));
  EXPECT_EQ(mergedScriptPath("out.txt", 100), std::filesystem::path("out~100.txt"));
}

// An output that is one of the inputs is refused before it is written.
TEST_F(Merge, InputsAreNeverOverwritten) {
  const std::string setting = "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\n[STREAM_OFF]\n";
  const std::string registers = "6c 3a1c 05\n20 02 01\n";
  writeFile(path("set.txt"), setting);
  writeFile(path("reg.ovt"), registers);
  EXPECT_EQ(MergeSettingAndRegister(path("reg.ovt"), path("set.txt"), path("reg.ovt")), -3);
  EXPECT_EQ(MergeSettingAndRegister(path("set.txt"), path("set.txt"), path("reg.ovt")), -3);
  EXPECT_EQ(readFile(path("reg.ovt")), registers);
  EXPECT_EQ(readFile(path("set.txt")), setting);
  // The second script's name is the register file: the merge stops after the first.
  std::filesystem::rename(path("reg.ovt"), path("o~01.txt"));
  EXPECT_EQ(MergeSettingAndRegister(path("o.txt"), path("set.txt"), path("o~01.txt")), 1);
  EXPECT_EQ(readFile(path("o~01.txt")), registers);
  EXPECT_TRUE(std::filesystem::exists(path("o.txt")));
}

}  // namespace
}  // namespace varlo
