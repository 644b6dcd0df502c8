#include "text/number_text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace varlo {
namespace {

int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hasHexPrefix(std::string_view text) noexcept {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

void appendNumber(std::string& out, std::uint64_t value, int base, std::size_t minDigits) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, base);
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < minDigits) out.append(minDigits - length, '0');
  out.append(digits, length);
}

}  // namespace

std::uint32_t readHexPrefix(std::string_view text) noexcept {
  if (hasHexPrefix(text) && text.size() > 2 && hexDigitValue(text[2]) >= 0) text.remove_prefix(2);
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hexDigitValue(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> readLeadingNumber(std::string_view field, bool hexPrefixAllowed) {
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  int base = 10;
  bool negative = false;
  if (hexPrefixAllowed && hasHexPrefix(field)) {
    base = 16;
    field.remove_prefix(2);
  } else if (!field.empty() && (field[0] == '-' || field[0] == '+')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (char c : field) {
    const int digit = hexDigitValue(c);
    if (digit < 0 || digit >= base) break;
    ++digits;
    value = std::min<std::int64_t>(value * base + digit, high + 1);
  }
  if (digits == 0) return std::nullopt;
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp(value, low, high));
}

void appendHex(std::string& out, std::uint32_t value) { appendNumber(out, value, 16, 1); }

void appendHex2(std::string& out, std::uint32_t value) { appendNumber(out, value, 16, 2); }

void appendDecimal2(std::string& out, unsigned value) { appendNumber(out, value, 10, 2); }

}  // namespace varlo
