#pragma once
// One register-file line turned into a test-step action line.
//
// A register line is "DEVICE TOKENS": DEVICE is the 8-bit I2C bus address in
// hexadecimal (bit 0 set for a read), then a space and tokens of hexadecimal
// digit pairs, one byte per pair. A write line's tokens are the bytes to
// write; a read line's first token is the read count, the others are the
// register-address bytes.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace varlo {

// The device value of a register line: its leading hexadecimal number.
std::uint32_t registerLineDevice(std::string_view registerLine) noexcept;

// Two device values name the same I2C device when they agree in bits 1 to 15.
constexpr bool sameRegisterDevice(std::uint32_t a, std::uint32_t b) noexcept {
  return ((a ^ b) & 0xFFFEu) == 0;
}

// Appends the action line ("I2C_W: ..." or "I2C_R: ...", with its line feed)
// of one cleaned register line whose ';' comment has been cut; the line ends
// at its first zero byte. Gives false, appending nothing, for a line without
// a space character.
bool appendRegisterAction(std::string& out, std::string_view registerLine);

namespace detail {
// appendRegisterAction for a line without zero bytes whose read bit is known.
bool appendRegisterAction(std::string& out, std::string_view registerLine, bool isRead);
}  // namespace detail

// Writes the action line of one cleaned register line to `out`.
void WriteRegisterAction(std::ostream& out, std::string_view registerLine);

}  // namespace varlo
