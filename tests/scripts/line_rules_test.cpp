// Line and value rules: cleaning, line reading, value splitting and numbers.
#include "text/line_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace varlo {
namespace {

using namespace std::string_literals;

// The buffer is taken by value, because cleanScriptLine rewrites it in place. No clean text
// becomes nullopt.
std::optional<std::string> cleaned(std::string buffer, std::size_t capacity = scriptLineCapacity) {
  const auto clean = cleanScriptLine(buffer, capacity);
  if (!clean) return std::nullopt;
  return std::string(asText(*clean));
}

struct CleanCase {
  const char* name;
  std::string line;
  std::size_t capacity;
  std::optional<std::string> expected;
};

// Capacity bounds the bytes scanned for leading blanks and comments; the cases with capacity 4
// show the trailing trim still reaches past it.
TEST(CleanScriptLine, CutsCommentsAndBlanksByTheLineRules) {
  const CleanCase cases[] = {
      {"plain key line", "I2C_ADDR = 0x3C\n", 256, "I2C_ADDR = 0x3C"},
      {"CR LF ending", "[SETTING]\r\n", 256, "[SETTING]"},
      {"leading blanks and tabs", " \t  DELAY: 10\n", 256, "DELAY: 10"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[SETTING]\n", 256, "[SETTING]"},
      {"non-ASCII at the end is trimmed", "$ALIAS = Cam\xC3\xA9\n", 256, "$ALIAS = Cam"},
      {"empty line", "\n", 256, std::nullopt},
      {"only blanks", " \t\r\n", 256, std::nullopt},
      {"empty buffer", "", 256, std::nullopt},
      {"slash comment line", "// sensor init\n", 256, std::nullopt},
      {"indented slash comment line", "   //x\n", 256, std::nullopt},
      {"hash comment line", "# note\n", 256, std::nullopt},
      {"hash inside a line stays", "DELAY: 10 # ms\n", 256, "DELAY: 10 # ms"},
      {"end-of-line comment", "[SETTING] // the settings\n", 256, "[SETTING]"},
      {"comment right after text", "PIC_WIDTH = 2592//w\n", 256, "PIC_WIDTH = 2592"},
      {"a lone first slash keeps a later comment", "$ALIAS = a/b // c\n", 256, "$ALIAS = a/b // c"},
      {"capacity 4 skips three blanks", "   3a 05", 4, "3a 05"},
      {"capacity 4 gives none after four blanks", "    3a 05", 4, std::nullopt},
      {"capacity 4 cuts a comment in its window", "3a//x", 4, "3a"},
      {"capacity 4 does not look for a comment past its window", "3a 05 // x", 4, "3a 05 // x"},
      {"trailing trim covers the text past the capacity", "3a 05   \r\n", 4, "3a 05"},
      {"capacity 0", "abc", 0, std::nullopt},
  };
  // Each case is checked in place and through cleanLineView, and both must give the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(cleaned(c.line, c.capacity), c.expected) << c.name;
    EXPECT_EQ(cleanLineView(c.line, c.capacity), c.expected) << "view: " << c.name;
  }
}

// The view gives the text that the in-place cleaning leaves, for any bytes.
TEST(CleanLineView, AgreesWithTheInPlaceCleaningOnArbitraryBytes) {
  // The s literal keeps the zero byte inside the alphabet, so the random lines can contain zero
  // bytes as well as bytes 0x80 and 0xFF.
  const std::string alphabet = "ab1 \t\r\n/#;,\0\x80\xff"s;
  std::uint32_t seed = 12345;
  // A linear congruential step from a fixed seed makes every run draw the same lines.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const std::size_t length = next() % 12;
    for (std::size_t i = 0; i < length; ++i) line += alphabet[(next() >> 8) % alphabet.size()];
    // About one round in three uses capacity 4; the rest draw again for a capacity from 0 to 13.
    const std::size_t capacity = next() % 3 == 0 ? 4 : (next() >> 8) % 14;
    EXPECT_EQ(cleanLineView(line, capacity), cleaned(line, capacity)) << testing::PrintToString(line) << " " << capacity;
  }
}

TEST(CleanScriptLine, WorksInPlaceAndStopsAtTheFirstZeroByte) {
  // The buffer has a zero byte at index 20, right after the newline, followed by text the cleaning
  // must not touch.
  std::string buffer = "  KEY = 1 // note  \n"s + '\0' + "stale text"s;
  const auto clean = cleanScriptLine(buffer);
  ASSERT_TRUE(clean);
  EXPECT_EQ(asText(*clean), "KEY = 1");
  // The result points into buffer, two bytes in, past the leading blanks.
  EXPECT_EQ(clean->data(), buffer.data() + 2);
  // The text now ends with a zero byte right after "KEY = 1", and the comment
  // is overwritten with zero bytes.
  EXPECT_EQ(buffer.substr(0, 20), "  KEY = 1"s + std::string(11, '\0'));
  EXPECT_EQ(buffer.substr(21), "stale text");
}

// A line longer than 255 bytes comes out as a 255-byte piece, then the rest up to and including
// the newline. Line endings stay in each line, and the last line has none.
TEST(ReadScriptLine, SplitsLinesLongerThan255Bytes) {
  const std::string first(255, 'a');
  const std::string second(45, 'b');
  std::istringstream in(first + second + "\nnext\r\nlast");
  std::vector<std::string> lines;
  std::string line;
  while (readScriptLine(in, line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{first, second + "\n", "next\r\n", "last"}));
}

// Exactly 255 bytes fill a piece, so the line feed is read as a line of its own.
TEST(ReadScriptLine, LineOfExactly255BytesLeavesItsLineFeedAsTheNextLine) {
  const std::string full(255, 'x');
  std::istringstream in(full + "\n");
  std::string line;
  ASSERT_TRUE(readScriptLine(in, line));
  EXPECT_EQ(line, full);
  ASSERT_TRUE(readScriptLine(in, line));
  EXPECT_EQ(line, "\n");
  EXPECT_FALSE(readScriptLine(in, line));
}

// Lines found in memory are those the stream reader gives.
TEST(ScriptLines, GivesTheLinesReadScriptLineReads) {
  const std::string texts[] = {
      "",
      "a\nb",
      "one\r\ntwo\r\n",
      "\n\n",
      std::string(255, 'x') + "\n",
      std::string(256, 'x') + "\nend",
      std::string(600, 'y'),
      "zero\0byte\nnext\n"s,
  };
  // Piece sizes of 255, 4 and 1048576 bytes cover the default split, heavy splitting, and no split
  // at all.
  for (const std::size_t maxBytes : {std::size_t{255}, std::size_t{4}, std::size_t{1} << 20}) {
    for (const auto& text : texts) {
      std::istringstream in(text);
      std::vector<std::string> streamed, found;
      std::string line;
      while (readScriptLine(in, line, maxBytes)) streamed.push_back(line);
      ScriptLines lines(text, maxBytes);
      while (const auto piece = lines.next()) found.emplace_back(*piece);
      EXPECT_EQ(found, streamed) << testing::PrintToString(text) << " in pieces of " << maxBytes;
      // After next() gives nothing, no bytes are left unread.
      EXPECT_TRUE(lines.rest().empty());
    }
  }
}

// A rest of nullopt means no rest; "" means the limit was reached just before empty text.
struct SplitCase {
  const char* name;
  std::string text;
  std::size_t maxCount;
  std::vector<std::string> values;
  std::optional<std::string> rest;
};

// Space bytes are skipped before a value but kept after it, as "2 " shows. Bytes 0x80 and above
// are not skipped.
TEST(SplitValues, CutsAtCommasUpToTheLimit) {
  const SplitCase cases[] = {
      {"values without blanks", "3,0x31,0x03,0x11", 256, {"3", "0x31", "0x03", "0x11"}, std::nullopt},
      {"space bytes before values are skipped", " 1,\t 2 , 0x30", 256, {"1", "2 ", "0x30"}, std::nullopt},
      {"bytes 0x80 and above are not skipped", "1,\xA0" "2", 256, {"1", "\xA0" "2"}, std::nullopt},
      {"two commas give an empty value", "1,,2", 256, {"1", "", "2"}, std::nullopt},
      {"a trailing comma adds no value", "1, 2,  ", 256, {"1", "2"}, std::nullopt},
      {"empty text", "", 256, {}, std::nullopt},
      {"stops at its limit behind a comma", "2, 0x30, 0x08, 0x42", 1, {"2"}, " 0x30, 0x08, 0x42"},
      {"limit reached at the end gives no rest", "1, 2", 2, {"1", "2"}, std::nullopt},
      {"limit reached before an empty rest", "1,", 1, {"1"}, ""},
      {"limit 0 gives nothing", "1, 2", 0, {}, std::nullopt},
      {"single value keeps its blanks", "Front camera, 1080p", 1, {"Front camera"}, " 1080p"},
  };
  for (const auto& c : cases) {
    std::string buffer = c.text;
    const auto list = splitValues(buffer, c.maxCount);
    std::vector<std::string> values;
    for (const auto& v : list.values) values.emplace_back(asText(v));
    EXPECT_EQ(values, c.values) << c.name;
    std::optional<std::string> rest;
    if (list.rest) rest = std::string(asText(*list.rest));
    EXPECT_EQ(rest, c.rest) << c.name;
  }
}

// Each comma consumed becomes a zero byte, so every value ends in place. The rest starts at index
// 5, the blank before 3.
TEST(SplitValues, PutsZeroBytesOnTheCommasItConsumes) {
  std::string buffer = "1, 2, 3";
  const auto list = splitValues(buffer, 2);
  EXPECT_EQ(buffer, "1\0 2\0 3"s);
  ASSERT_TRUE(list.rest);
  EXPECT_EQ(list.rest->data(), buffer.data() + 5);
}

// 300 copies of "1," make 600 bytes. 256 values take 512 of them, leaving 88 bytes, which is 44
// more "1," pairs.
TEST(SplitValues, GivesAtMost256Values) {
  std::string buffer;
  for (int i = 0; i < 300; ++i) buffer += "1,";
  const auto list = splitValues(buffer, 1000);
  EXPECT_EQ(list.values.size(), 256u);
  ASSERT_TRUE(list.rest);
  EXPECT_EQ(list.rest->size(), 44u * 2);
}

// tidied is the value as classifyValue leaves it; number is what parseNumber gives for an
// untouched copy.
struct ValueCase {
  std::string value;
  ValueClass valueClass;
  std::string tidied;
  std::optional<std::int32_t> number;
};

// A decimal may be followed by a blank and text, or by a byte 0x80 or above, but not by letters
// directly. Hex needs only hex digits, is lower-cased, and wraps 0xFFFFFFFF to -1. Values outside
// 32 bits give no number.
TEST(ClassifyValue, ClassifiesTidiesAndParses) {
  const ValueCase cases[] = {
      {"2592", ValueClass::decimal, "2592", 2592},
      {"2592 pixels", ValueClass::decimal, "2592", 2592},
      {"100 ms", ValueClass::decimal, "100", 100},
      {"100\xB5s", ValueClass::decimal, "100", 100},
      {"010", ValueClass::decimal, "010", 10},
      {"-15", ValueClass::decimal, "-15", -15},
      {"-0", ValueClass::decimal, "-0", 0},
      {"2147483647", ValueClass::decimal, "2147483647", 2147483647},
      {"-2147483648", ValueClass::decimal, "-2147483648", INT32_MIN},
      {"2147483648", ValueClass::decimal, "2147483648", std::nullopt},
      {"-2147483649", ValueClass::decimal, "-2147483649", std::nullopt},
      {"0x3C", ValueClass::hexadecimal, "0x3c", 60},
      {"0X3c", ValueClass::hexadecimal, "0x3c", 60},
      {"0x0A20  \r", ValueClass::hexadecimal, "0x0a20", 2592},
      {"0xFFFFFFFF", ValueClass::hexadecimal, "0xffffffff", -1},
      {"0x00000000ff", ValueClass::hexadecimal, "0x00000000ff", 255},
      {"0x100000000", ValueClass::hexadecimal, "0x100000000", std::nullopt},
      {"0x", ValueClass::hexadecimal, "0x", std::nullopt},
      {"\"5\"", ValueClass::quotedText, "\"5", std::nullopt},
      {"\"Front camera\"  ", ValueClass::quotedText, "\"Front camera", std::nullopt},
      {"\"", ValueClass::other, "\"", std::nullopt},
      {"12abc", ValueClass::other, "12abc", std::nullopt},
      {"100ms", ValueClass::other, "100ms", std::nullopt},
      {"0x1G", ValueClass::other, "0x1G", std::nullopt},
      {"0x3C pixels", ValueClass::other, "0x3C pixels", std::nullopt},
      {"+5", ValueClass::other, "+5", std::nullopt},
      {"-0x5", ValueClass::other, "-0x5", std::nullopt},
      {"-", ValueClass::other, "-", std::nullopt},
      {"", ValueClass::other, "", std::nullopt},
      {"five", ValueClass::other, "five", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string buffer = c.value;
    // classifyValue tidies the bytes this span covers.
    std::span<char> value(buffer);
    EXPECT_EQ(classifyValue(value), c.valueClass) << c.value;
    EXPECT_EQ(asText(value), c.tidied) << c.value;
    // parseNumber gets its own copy, because classifyValue has already rewritten buffer.
    std::string again = c.value;
    EXPECT_EQ(parseNumber(again), c.number) << c.value;
  }
}

TEST(ClassifyValue, EndsTheTidiedValueWithAZeroByte) {
  std::string buffer = "0X3C  ";
  std::span<char> value(buffer);
  ASSERT_EQ(classifyValue(value), ValueClass::hexadecimal);
  // The tidied text is lower-cased and ends with a zero byte; the byte after that zero is left as
  // it was.
  EXPECT_EQ(buffer, "0x3c\0 "s);
}

// The value rules as a key line meets them: split, then parse each value.
TEST(ValueRules, ParseTheValuesOfActionLines) {
  std::string line = "I2C_W: 3,0x31,0x03,0x11 // three bytes";
  const auto clean = cleanScriptLine(line);
  ASSERT_TRUE(clean);
  // The values start just past the first ':' of the cleaned line.
  const auto afterSeparator = clean->subspan(asText(*clean).find(':') + 1);
  // A limit of 1 takes only the count; the rest holds the bytes that follow it.
  const auto count = splitValues(afterSeparator, 1);
  ASSERT_EQ(count.values.size(), 1u);
  EXPECT_EQ(parseNumber(count.values[0]), 3);
  ASSERT_TRUE(count.rest);
  std::vector<std::int32_t> bytes;
  // value_or(-1) marks a value that did not parse.
  for (auto value : splitValues(*count.rest, 3).values) bytes.push_back(parseNumber(value).value_or(-1));
  EXPECT_EQ(bytes, (std::vector<std::int32_t>{0x31, 0x03, 0x11}));
}

}  // namespace
}  // namespace varlo
