#pragma once
// Line and value rules shared by every text reader of the library and of the
// Tervane tool: test-step scripts, step directory files, run-scripts, the raw
// I2C text lists, register files and setting files.
//
// The rules work on bytes, not characters. A text lives in a caller's buffer
// and ends at its first zero byte or at the end of the buffer; the cleaning,
// splitting and classifying routines tidy that buffer in place (they write
// zero bytes where the text is cut) and hand back spans into it.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varlo {

// Scripts, step directory files and run-scripts are read in lines of at most
// 255 bytes; a longer physical line is read as several lines.
inline constexpr std::size_t scriptLineMaxBytes = 255;
// The cleaning capacity used for such lines.
inline constexpr std::size_t scriptLineCapacity = 256;
// Most values that one value list gives.
inline constexpr std::size_t maxValueCount = 256;

// A space byte is 0x00 to 0x20.
constexpr bool isSpaceByte(char c) noexcept {
  return static_cast<unsigned char>(c) <= 0x20;
}

// A blank byte is a space byte or a byte from 0x80 to 0xFF.
constexpr bool isBlankByte(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b >= 0x80;
}

inline std::string_view asText(std::span<const char> text) noexcept {
  return {text.data(), text.size()};
}

// A text without its leading and trailing blank bytes.
constexpr std::string_view trimBlanks(std::string_view s) noexcept {
  while (!s.empty() && isBlankByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlankByte(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the text in `buffer`: up to its first zero byte or its end.
std::size_t textLength(std::span<const char> buffer) noexcept;

// Reads the next line of at most `maxBytes` bytes, its line feed included
// when it fits. Gives false when the stream has nothing more.
bool readScriptLine(std::istream& in, std::string& line,
                    std::size_t maxBytes = scriptLineMaxBytes);

// Gives the clean line inside `buffer`, or none for an empty or comment line.
// `capacity` bounds the look-ahead from the buffer's start: the skip of
// leading blanks, the search for the first '/' and the erasing of an
// end-of-line comment. Trailing blanks are trimmed from the end of the whole
// text. Works in place: cut and trimmed bytes become zero bytes.
std::optional<std::span<char>> cleanScriptLine(
    std::span<char> buffer, std::size_t capacity = scriptLineCapacity);

// The same rules on text in memory, reading only: the text ends at its
// first zero byte; the clean line is a view into it, or none for an empty or
// comment line.
std::optional<std::string_view> cleanLineView(std::string_view text,
                                              std::size_t capacity = scriptLineCapacity) noexcept;

// Lines of a text held in memory, as readScriptLine reads them from a stream:
// each at most `maxBytes` bytes, its line feed included when it fits.
class ScriptLines {
 public:
  explicit ScriptLines(std::string_view text, std::size_t maxBytes = scriptLineMaxBytes) noexcept
      : text_(text), maxBytes_(maxBytes) {}

  // The next line, or none at the end of the text.
  std::optional<std::string_view> next() noexcept;
  // The text not read yet.
  std::string_view rest() const noexcept { return text_.substr(pos_); }

 private:
  std::string_view text_;
  std::size_t maxBytes_;
  std::size_t pos_ = 0;
};

struct ValueList {
  std::vector<std::span<char>> values;
  // The text after the comma behind the last value taken, when the split
  // stopped at its limit there.
  std::optional<std::span<char>> rest;
};

// Splits a comma-separated value text, giving at most `maxCount` (and at most
// 256) values. Space bytes before each value are skipped; a value runs up to
// the next comma, which is overwritten with a zero byte.
ValueList splitValues(std::span<char> text, std::size_t maxCount);

enum class ValueClass { decimal, hexadecimal, quotedText, other };

// Classifies a value and tidies it in place, shortening `value` to the tidied
// text: a decimal value ends at its first blank, a hexadecimal value after
// its last digit and is lower-cased, a quoted value loses its closing quote.
ValueClass classifyValue(std::span<char>& value);

// Gives the number of a decimal or hexadecimal value (tidying it like
// classifyValue), or none for anything else. A decimal value must fit a
// signed 32-bit integer and a hexadecimal one 32 bits; "0x" without digits is
// not a number.
std::optional<std::int32_t> parseNumber(std::span<char> value);

}  // namespace varlo
