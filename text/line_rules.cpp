/*
 * Carries out the byte rules the header declares: lines are cut from a stream or from memory at
 * 255 bytes, cleaned of blanks and comments, split at commas and classified as numbers or text.
 * cleanLineView finds where the clean text starts and ends without writing, and cleanScriptLine
 * applies that result to the caller's buffer by zeroing the bytes it drops. splitValues,
 * classifyValue and parseNumber work on spans into that same buffer and write zero bytes where
 * they cut, so a later textLength on a value sees only the tidied text.
 */
#include "text/line_rules.h"

#include "text/number_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace varlo {
namespace {

bool isDigit(char c) noexcept { return digitValue(c, 10) >= 0; }

bool isHexDigit(char c) noexcept { return digitValue(c, 16) >= 0; }

char toLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ends the text of `value` at `length`, writing a zero byte when the cut lies
// inside the buffer.
void cutAt(std::span<char>& value, std::size_t length) noexcept {
  // The zero byte keeps the buffer's text, as textLength sees it, in step with the shortened span;
  // when the cut is at the span's end there is no byte to write.
  if (length < value.size()) value[length] = '\0';
  value = value.first(length);
}

std::size_t lengthWithoutTrailingBlanks(std::span<const char> text) noexcept {
  std::size_t end = text.size();
  while (end > 0 && isBlankByte(text[end - 1])) --end;
  return end;
}

std::optional<std::int32_t> decimalNumber(std::string_view text) {
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Magnitude limit: 2^31 for a negative value, 2^31 - 1 otherwise.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  // scanDigits holds its value at 2^40, so an overlong run still compares above the limit. For
  // "-2147483648" the magnitude is 2^31, which equals the limit, and negating through 64 bits
  // gives INT32_MIN without overflow; "2147483648" exceeds 2^31 - 1 and gives none.
  const std::uint64_t magnitude = scanDigits(text, 10).value;
  if (magnitude > limit) return std::nullopt;
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  return static_cast<std::int32_t>(magnitude);
}

std::optional<std::int32_t> hexadecimalNumber(std::string_view text) {
  text.remove_prefix(2);  // "0x"
  if (text.empty()) return std::nullopt;
  const std::uint64_t value = scanDigits(text, 16).value;
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

std::size_t textLength(std::span<const char> buffer) noexcept {
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  return static_cast<std::size_t>(end - buffer.begin());
}

bool readScriptLine(std::istream& in, std::string& line, std::size_t maxBytes) {
  line.clear();
  std::streambuf* source = in.rdbuf();
  if (source == nullptr) {
    in.setstate(std::ios::badbit);
    return false;
  }
  // A physical line longer than maxBytes is split: 300 bytes and a line feed come back as 255
  // bytes, then the other 45 bytes with the feed.
  while (line.size() < maxBytes) {
    const int c = source->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A last line with no line feed still counts as a line even though eofbit is set; false comes
  // only when nothing was read.
  return !line.empty();
}

std::optional<std::span<char>> cleanScriptLine(std::span<char> buffer,
                                               std::size_t capacity) {
  const auto view = cleanLineView(std::string_view(buffer.data(), buffer.size()), capacity);
  if (!view) return std::nullopt;
  const std::size_t end = textLength(buffer);
  const std::size_t start = static_cast<std::size_t>(view->data() - buffer.data());
  const std::size_t textEnd = start + view->size();
  // What the clean line leaves out becomes zero bytes: the trailing blanks,
  // and an end-of-line comment up to the capacity.
  std::size_t next = textEnd;
  while (next < end && isBlankByte(buffer[next])) ++next;
  // When something non-blank follows the text it is the end-of-line comment, zeroed only up to the
  // capacity; otherwise only the trailing blanks up to the text's end are zeroed.
  const std::size_t zeroEnd = next < end ? std::min(capacity, end) : end;
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(textEnd),
            buffer.begin() + static_cast<std::ptrdiff_t>(zeroEnd), '\0');
  return buffer.subspan(start, textEnd - start);
}

std::optional<std::string_view> cleanLineView(std::string_view text, std::size_t capacity) noexcept {
  const std::size_t end = std::min(text.find('\0'), text.size());
  const std::size_t window = std::min(capacity, end);

  std::size_t start = 0;
  while (start < window && isBlankByte(text[start])) ++start;
  if (start >= window) return std::nullopt;

  const auto secondSlash = [&](std::size_t i) { return i + 1 < end && text[i + 1] == '/'; };
  if (text[start] == '#' || (text[start] == '/' && secondSlash(start))) return std::nullopt;

  std::size_t textEnd = end;
  // Only the first '/' in the window is tested: in "a/b // c" that slash has no second slash after
  // it, so the comment stays part of the text.
  const std::size_t slash = text.substr(0, window).find('/', start);
  if (slash != std::string_view::npos && secondSlash(slash)) textEnd = slash;

  while (textEnd > start && isBlankByte(text[textEnd - 1])) --textEnd;
  return text.substr(start, textEnd - start);
}

std::optional<std::string_view> ScriptLines::next() noexcept {
  if (pos_ >= text_.size() || maxBytes_ == 0) return std::nullopt;
  const std::size_t length = std::min(maxBytes_, text_.size() - pos_);
  const void* feed = std::memchr(text_.data() + pos_, '\n', length);
  const std::size_t lineLength =
      feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - (text_.data() + pos_)) + 1 : length;
  const std::string_view line = text_.substr(pos_, lineLength);
  pos_ += lineLength;
  return line;
}

ValueList splitValues(std::span<char> text, std::size_t maxCount) {
  ValueList list;
  const std::size_t limit = std::min(maxCount, maxValueCount);
  const std::size_t end = textLength(text);
  std::size_t pos = 0;
  while (list.values.size() < limit) {
    while (pos < end && isSpaceByte(text[pos])) ++pos;
    if (pos >= end) break;
    const auto first = text.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto comma = std::find(first, text.begin() + static_cast<std::ptrdiff_t>(end), ',');
    const auto commaPos = static_cast<std::size_t>(comma - text.begin());
    list.values.push_back(text.subspan(pos, commaPos - pos));
    if (commaPos >= end) break;
    text[commaPos] = '\0';
    pos = commaPos + 1;
    // For "1, 2,3" with maxCount 2 the values are "1" and "2" and rest is "3". A trailing comma
    // adds no empty value, but a leading comma gives an empty first value.
    if (list.values.size() == limit) list.rest = text.subspan(pos, end - pos);
  }
  return list;
}

ValueClass classifyValue(std::span<char>& value) {
  value = value.first(textLength(value));
  const std::size_t trimmed = lengthWithoutTrailingBlanks(value);

  if (trimmed >= 2 && value[0] == '"' && value[trimmed - 1] == '"') {
    cutAt(value, trimmed - 1);
    return ValueClass::quotedText;
  }

  const std::size_t digitsStart = (!value.empty() && value[0] == '-') ? 1 : 0;
  if (digitsStart < value.size() && isDigit(value[digitsStart])) {
    std::size_t i = digitsStart;
    while (i < value.size() && isDigit(value[i])) ++i;
    // A decimal may be followed by a blank and more text, which is cut off: "12 x" becomes "12",
    // while "12x" is not decimal. Because this test comes before the hex rule, "0" is decimal, and
    // "0x1F" fails here at its 'x'.
    if (i == value.size() || isBlankByte(value[i])) {
      cutAt(value, i);
      return ValueClass::decimal;
    }
  }

  // An empty range passes all_of, so a bare "0x" is classed hexadecimal; hexadecimalNumber then
  // gives none for it.
  if (trimmed >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') &&
      std::all_of(value.begin() + 2, value.begin() + static_cast<std::ptrdiff_t>(trimmed),
                  isHexDigit)) {
    cutAt(value, trimmed);
    std::transform(value.begin(), value.end(), value.begin(), toLower);
    return ValueClass::hexadecimal;
  }

  return ValueClass::other;
}

std::optional<std::int32_t> parseNumber(std::span<char> value) {
  switch (classifyValue(value)) {
    case ValueClass::decimal:
      return decimalNumber(asText(value));
    case ValueClass::hexadecimal:
      return hexadecimalNumber(asText(value));
    default:
      return std::nullopt;
  }
}

}  // namespace varlo
