#include "convert/register_action.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>

#include "text/line_rules.h"
#include "text/number_text.h"

namespace varlo {
namespace {

// Tokens are looked for with a cleaning capacity of 4, so at most three blank
// bytes may stand before a token; a wider gap ends the list.
constexpr std::size_t tokenCapacity = 4;

// The tokens of a register line, each looked at once. A "//" comment found
// while looking for a token ends the line there for every later look.
class RegisterTokens {
 public:
  // `line` holds no zero byte.
  explicit RegisterTokens(std::string_view line) noexcept : text_(line) {}

  std::string_view view() const noexcept { return text_; }

  // Start of the next token at or after `pos`, or none. A token starting
  // with '#' or "//" ends the list.
  std::optional<std::size_t> tokenAt(std::size_t pos) noexcept {
    if (pos >= text_.size()) return std::nullopt;
    const std::size_t window = std::min(tokenCapacity, text_.size() - pos);
    std::size_t start = pos;
    while (start < pos + window && isBlankByte(text_[start])) ++start;
    if (start >= pos + window) return std::nullopt;
    const auto secondSlash = [&](std::size_t i) { return i + 1 < text_.size() && text_[i + 1] == '/'; };
    if (text_[start] == '#' || (text_[start] == '/' && secondSlash(start))) return std::nullopt;
    for (std::size_t i = start; i < pos + window; ++i) {
      if (text_[i] != '/') continue;
      if (secondSlash(i)) text_ = text_.substr(0, i);
      break;
    }
    return start;
  }

  // Calls `byte` with each pair of characters of the tokens from `pos` on,
  // the pairs taken as they stand. A pair never reaches past the token's
  // end, so an odd last digit forms a byte on its own. Gives the count.
  template <typename ByteFn>
  std::size_t forEachByte(std::size_t pos, ByteFn byte) {
    std::size_t count = 0;
    while (auto start = tokenAt(pos)) {
      std::size_t end = *start + 1;
      if (end < text_.size() && !isBlankByte(text_[end])) ++end;
      byte(text_.substr(*start, end - *start));
      ++count;
      pos = end;
    }
    return count;
  }

 private:
  std::string_view text_;
};

// Appends the byte list ("0x3a, 0x1c, ...") of the tokens from `pos` on and
// gives the number of bytes.
std::size_t appendBytes(std::string& out, RegisterTokens& tokens, std::size_t pos) {
  bool first = true;
  return tokens.forEachByte(pos, [&](std::string_view pair) {
    out.append(first ? "0x" : ", 0x");
    out.append(pair);
    first = false;
  });
}

// Puts the number `value` into `out` at `at`, before text appended already.
void insertNumber(std::string& out, std::size_t at, std::uint64_t value, int base) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
  out.insert(at, digits, static_cast<std::size_t>(result.ptr - digits));
}

int hexDigit(char c) noexcept { return tableDigit(hexDigitTable, c); }

// The widest device or read-count token of a plain line.
constexpr std::size_t plainNumberDigits = 4;

// Writes `value` in `base` (10 or 16) at `at`; gives the end. Counts are
// mostly below 256, written here without a conversion call.
char* writeNumber(char* at, std::uint64_t value, unsigned base) noexcept {
  if (value < base) {
    *at++ = lowerDigits[value];
    return at;
  }
  if (value < base * base) {
    *at++ = lowerDigits[value / base];
    *at++ = lowerDigits[value % base];
    return at;
  }
  return std::to_chars(at, at + 24, value, static_cast<int>(base)).ptr;
}

}  // namespace

bool readPlainRegisterLine(std::string_view text, PlainRegisterLine& line) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  // Reads a token of hexadecimal digits at `at`; gives its length.
  const auto token = [&](std::uint32_t& value) {
    const char* const start = at;
    for (int digit; at != end && (digit = hexDigit(*at)) >= 0; ++at) value = value * 16 + static_cast<std::uint32_t>(digit);
    return static_cast<std::size_t>(at - start);
  };
  const auto spaceThenToken = [&] { return at != end && *at == ' ' && at + 1 != end && hexDigit(at[1]) >= 0; };

  line.device = 0;
  const std::size_t deviceDigits = token(line.device);
  if (deviceDigits == 0 || deviceDigits > plainNumberDigits || !spaceThenToken()) return false;
  ++at;
  line.readCount = 0;
  if ((line.device & 1u) != 0) {
    // The count token of a read line.
    if (token(line.readCount) > plainNumberDigits) return false;
    if (spaceThenToken()) ++at;
  }
  line.listStart = static_cast<std::size_t>(at - begin);
  // The byte tokens, parted by single spaces.
  line.pairs = 0;
  while (at != end && hexDigit(*at) >= 0) {
    std::uint32_t ignored = 0;
    line.pairs += (token(ignored) + 1) / 2;
    if (spaceThenToken()) ++at;
  }
  line.text = std::string_view(begin, static_cast<std::size_t>(at - begin));
  if (at != end && *at == '\r') ++at;
  if (at != end && *at++ != '\n') return false;
  line.length = static_cast<std::size_t>(at - begin);
  return true;
}

namespace {

// Room that the action line of a plain line takes at most: "I2C_R: 65535,
// 0x", at most 20 digits of the pair count, ", ", 6 bytes a pair and "\n".
constexpr std::size_t plainActionRoom(std::size_t pairs) noexcept { return 48 + pairs * 6; }

// Writes the action line of a plain line at `at`; gives its end.
char* writePlainAction(char* at, const PlainRegisterLine& line) noexcept {
  if ((line.device & 1u) != 0) {
    at = std::copy_n("I2C_R: ", 7, at);
    if (line.readCount != 0) at = writeNumber(at, line.readCount, 10);
    at = std::copy_n(", 0x", 4, at);
    at = writeNumber(at, line.pairs, 16);
  } else {
    at = std::copy_n("I2C_W: ", 7, at);
    at = writeNumber(at, line.pairs, 10);
  }
  *at++ = ',';
  *at++ = ' ';
  // The pairs of the tokens as they stand, an odd last digit on its own.
  const char* c = line.text.data() + std::min(line.listStart, line.text.size());
  const char* const end = line.text.data() + line.text.size();
  bool first = true;
  while (c < end) {
    if (*c == ' ') {
      ++c;
      continue;
    }
    if (!first) {
      *at++ = ',';
      *at++ = ' ';
    }
    first = false;
    *at++ = '0';
    *at++ = 'x';
    *at++ = *c++;
    if (c != end && *c != ' ') *at++ = *c++;
  }
  *at++ = '\n';
  return at;
}

}  // namespace

void appendPlainRegisterAction(std::string& out, const PlainRegisterLine& line) {
  // The usual short line is built on the stack and appended in one piece.
  constexpr std::size_t shortPairs = 32;
  if (line.pairs <= shortPairs) {
    std::array<char, plainActionRoom(shortPairs)> action;
    out.append(action.data(), static_cast<std::size_t>(writePlainAction(action.data(), line) - action.data()));
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + plainActionRoom(line.pairs));
  out.resize(static_cast<std::size_t>(writePlainAction(out.data() + start, line) - out.data()));
}

namespace detail {

bool appendRegisterAction(std::string& out, std::string_view registerLine, bool isRead) {
  RegisterTokens tokens(registerLine);
  const std::size_t separator = tokens.view().find(' ');
  if (separator == std::string_view::npos) return false;

  // The byte count stands before the list: it goes in once the list is there.
  if (!isRead) {
    out += "I2C_W: , ";
    const std::size_t countAt = out.size() - 2;
    const std::size_t count = appendBytes(out, tokens, separator + 1);
    out += '\n';
    insertNumber(out, countAt, count, 10);
    return true;
  }

  // A read without a count token, or without register tokens, still makes a
  // complete line: ", 0x0, " stands for no register address.
  std::uint32_t readCount = 0;
  std::optional<std::size_t> registerStart;
  if (const auto countToken = tokens.tokenAt(separator + 1)) {
    readCount = readHexPrefix(tokens.view().substr(*countToken));
    const std::size_t space = tokens.view().find(' ', *countToken);
    if (space != std::string_view::npos) registerStart = space + 1;
  }
  out += "I2C_R: ";
  if (readCount != 0) out += std::to_string(static_cast<std::int32_t>(readCount));
  out += ", 0x, ";
  const std::size_t countAt = out.size() - 2;
  const std::size_t count = registerStart ? appendBytes(out, tokens, *registerStart) : 0;
  out += '\n';
  insertNumber(out, countAt, static_cast<std::uint32_t>(count), 16);
  return true;
}

}  // namespace detail

std::uint32_t registerLineDevice(std::string_view registerLine) noexcept {
  return readHexPrefix(registerLine);
}

bool appendRegisterAction(std::string& out, std::string_view registerLine) {
  const std::string_view text = registerLine.substr(0, registerLine.find('\0'));
  return detail::appendRegisterAction(out, text, (registerLineDevice(text) & 1u) != 0);
}

void WriteRegisterAction(std::ostream& out, std::string_view registerLine) {
  std::string action;
  if (appendRegisterAction(action, registerLine)) out << action;
}

}  // namespace varlo
