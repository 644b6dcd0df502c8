#pragma once
// Hexadecimal and decimal number text as the register file and the split use
// it: lenient readers that take the leading digits of a field, and writers
// for lower-case hexadecimal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varlo {

// The value of a digit in base 10 or 16 (either case), or -1.
constexpr int digitValue(char c, unsigned base) noexcept {
  int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
  return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

// digitValue as a table by byte, for the per-byte loops of the converters.
using DigitTable = std::array<std::int8_t, 256>;
constexpr DigitTable makeDigitTable(unsigned base) noexcept {
  DigitTable values{};
  for (std::size_t c = 0; c < values.size(); ++c) values[c] = static_cast<std::int8_t>(digitValue(static_cast<char>(c), base));
  return values;
}
inline constexpr DigitTable decimalDigitTable = makeDigitTable(10);
inline constexpr DigitTable hexDigitTable = makeDigitTable(16);
constexpr int tableDigit(const DigitTable& table, char c) noexcept { return table[static_cast<unsigned char>(c)]; }

// The digits of the writers, lower case, by value.
inline constexpr char lowerDigits[] = "0123456789abcdef";
// Writes a byte as two hexadecimal digits ("%02x") at `at`; gives the end.
constexpr char* writeHexByte(char* at, std::uint32_t byte) noexcept {
  *at++ = lowerDigits[(byte >> 4) & 0xF];
  *at++ = lowerDigits[byte & 0xF];
  return at;
}

// The run of digits at the start of a text: the one digit reader under
// every number rule of the system, which then applies its own limits.
struct DigitRun {
  static constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  std::size_t length = 0;   // digits read
  std::uint64_t value = 0;  // their value, held at `cap` once it gets there
  std::uint32_t low32 = 0;  // their value modulo 2^32
};
DigitRun scanDigits(std::string_view text, unsigned base) noexcept;

// Reads a hexadecimal number with an optional "0x"/"0X" prefix up to the
// first non-hexadecimal character (0 when there is no digit). A value beyond
// 32 bits gives 0xFFFFFFFF.
std::uint32_t readHexPrefix(std::string_view text) noexcept;

// Reads the leading number of a field: hexadecimal digits after "0x"/"0X"
// when `hexPrefixAllowed` and the field begins so, else an optionally signed
// decimal number; whatever follows the digits is ignored. Gives none when no
// digit is there. Values beyond the signed 32-bit range are held at its ends.
std::optional<std::int32_t> readLeadingNumber(std::string_view field,
                                              bool hexPrefixAllowed);

// Appends `value` in lower-case hexadecimal without leading zeros ("%x").
void appendHex(std::string& out, std::uint32_t value);
// Appends `value` in lower-case hexadecimal of at least two digits ("%02x").
void appendHex2(std::string& out, std::uint32_t value);
// Appends `value` in decimal of at least two digits ("%02d").
void appendDecimal2(std::string& out, unsigned value);

}  // namespace varlo
