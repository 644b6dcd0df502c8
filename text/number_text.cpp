/*
 * Carries out the header's lenient digit readers and lower-case writers. readLeadingNumber builds
 * on the shared scanDigits loop, while readHexPrefix has its own loop with a 32-bit hold. All
 * writers except the byte path of appendHex2 go through appendNumber, which pads with leading
 * zeros to a minimum width.
 */
#include "text/number_text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace varlo {
namespace {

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

DigitRun scanDigits(std::string_view text, unsigned base) noexcept {
  DigitRun run;
  for (char c : text) {
    const int digit = digitValue(c, base);
    if (digit < 0) break;
    ++run.length;
    // Holding the value at 2^40 keeps value * base within 64 bits for any run length, while length
    // still counts every digit and low32 wraps modulo 2^32.
    run.value = std::min<std::uint64_t>(run.value * base + static_cast<unsigned>(digit), DigitRun::cap);
    run.low32 = run.low32 * base + static_cast<unsigned>(digit);
  }
  return run;
}

std::uint32_t readHexPrefix(std::string_view text) noexcept {
  // The prefix is dropped only when a hex digit follows it; "0x" or "0xg" is read from its leading
  // '0' and gives 0.
  if (hasHexPrefix(text) && text.size() > 2 && digitValue(text[2], 16) >= 0) text.remove_prefix(2);
  // Once past 32 bits the value only grows, so it is held there at once.
  constexpr std::uint64_t high = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = digitValue(c, 16);
    if (digit < 0) break;
    value = std::min<std::uint64_t>(value * 16 + static_cast<unsigned>(digit), high);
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
  const DigitRun run = scanDigits(field, static_cast<unsigned>(base));
  if (run.length == 0) return std::nullopt;
  // Capping at 2^31 lets negation land exactly on INT32_MIN, while a positive value is clamped to
  // INT32_MAX: "-9999999999" gives -2147483648 and "3000000000" gives 2147483647.
  std::int64_t value = std::min<std::int64_t>(static_cast<std::int64_t>(run.value), high + 1);
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp(value, low, high));
}

void appendHex(std::string& out, std::uint32_t value) { appendNumber(out, value, 16, 1); }

void appendHex2(std::string& out, std::uint32_t value) {
  if (value > 0xFF) return appendNumber(out, value, 16, 2);
  // A byte, the usual case: two digits without a conversion.
  char pair[2];
  writeHexByte(pair, value);
  out.append(pair, 2);
}

void appendDecimal2(std::string& out, unsigned value) { appendNumber(out, value, 10, 2); }

}  // namespace varlo
