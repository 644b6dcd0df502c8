#pragma once
// One register-file line turned into a test-step action line.
//
// A register line is "DEVICE TOKENS": DEVICE is the 8-bit I2C bus address in
// hexadecimal (bit 0 set for a read), then a space and tokens of hexadecimal
// digit pairs, one byte per pair. A write line's tokens are the bytes to
// write; a read line's first token is the read count, the others are the
// register-address bytes.

#include <cstdint>
#include <optional>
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

// A register line in the plain form in which register files are usually
// written: hexadecimal tokens parted by single spaces and nothing else but
// the line end ("\n", "\r\n" or the end of the text); a device token of at
// most four digits and at least one token after it, the first of which, on a
// read line, has at most four digits. It is read and turned into its action
// line in one pass each, without the general rules' scans.
struct PlainRegisterLine {
  std::string_view text;      // the line without its line end
  std::size_t length = 0;     // the line's bytes in the text, its line end included
  std::uint32_t device = 0;
  std::uint32_t readCount = 0;  // the count token of a read line
  std::size_t listStart = 0;  // where the tokens of the byte list start in `text`
  std::size_t pairs = 0;      // the digit pairs in the byte list
};

// Reads the plain register line at the start of `text` into `line`; false
// when the line there is not in the plain form.
bool readPlainRegisterLine(std::string_view text, PlainRegisterLine& line) noexcept;

// Appends the same action line as appendRegisterAction(out, line.text).
void appendPlainRegisterAction(std::string& out, const PlainRegisterLine& line);

namespace detail {
// appendRegisterAction for a line without zero bytes whose read bit is known.
bool appendRegisterAction(std::string& out, std::string_view registerLine, bool isRead);
}  // namespace detail

// Writes the action line of one cleaned register line to `out`.
void WriteRegisterAction(std::ostream& out, std::string_view registerLine);

}  // namespace varlo
