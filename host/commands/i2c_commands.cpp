/*
 * Parses and runs the two I2C register commands, write and read. The parser fixes the direction,
 * the control value, the device address, the byte count of a read and up to 256 bytes to write or
 * 254 register bytes to send first. The runner opens the board, renders those bytes as
 * comma-separated hex text for the library, calls the write or the read, and prints either the
 * count written or the bytes read in hex.
 */
#include "host/commands/i2c_commands.h"

#include <cstdio>
#include <string>

namespace varlo::host {
namespace {

// Turns a library result code into words for the error line; any code not listed, including a
// short positive read count, gives "unexpected result".
const char* i2cResultText(int result) {
  switch (result) {
    case VARLO_REQUEST_NOT_SENT: return "request not sent";
    case VARLO_I2C_WRONG_ANSWER: return "the answer is not an I2C answer of that kind";
    case VARLO_I2C_WRONG_COUNT: return "the board transferred another count";
    case VARLO_I2C_NO_VALID_ANSWER: return "no valid answer";
    case VARLO_BAD_BOARD_INDEX: return "no such board";
    default: return "unexpected result";
  }
}

}  // namespace

Parsed<I2cCommand> parseI2c(Arguments& args) {
  I2cCommand command;
  long value = 0;
  bool controlGiven = false;
  // --control is taken only as the first argument and only when a value follows it; both words are
  // taken after the value checks out.
  if (args.has(2) && args.peek() == "--control") {
    if (!parseNumber(args.peek(1), 0, 255, value)) return refuse("bad i2c control '" + args.peek(1) + "' (0 to 255)");
    args.take(), args.take();
    command.control = int(value), controlGiven = true;
  }
  if (args.empty() || (args.peek() != "write" && args.peek() != "read"))
    return refuse("i2c needs 'write ADDR BYTE...' or 'read ADDR COUNT [REG...]'");
  const std::string& direction = args.take();
  command.read = direction == "read";
  // Without --control a write uses 0 and a read uses 1.
  if (!controlGiven) command.control = command.read ? 1 : 0;
  if (args.empty() || !parseNumber(args.peek(), 0, 0xFFFF, value))
    return refuse("i2c " + direction + " needs a device address ADDR from 0 to 0xffff");
  command.address = int(value), args.take();
  if (command.read) {
    // A read's COUNT runs from 1 to 0xFFFF - 4, that is 65531.
    if (args.empty() || !parseNumber(args.peek(), 1, 0xFFFF - 4, value))
      return refuse("i2c read needs a byte COUNT from 1 to 65531");
    command.count = int(value), args.take();
  }
  // The cap is checked before each byte is added, so with a write the 257th byte is refused rather
  // than dropped.
  const size_t most = command.read ? 254 : 256;
  // The first word that is not a number ends the bytes and is left for the next command.
  while (!args.empty() && isNumber(args.peek())) {
    if (!parseNumber(args.peek(), 0, 255, value))
      return refuse("bad byte '" + args.peek() + "' (0 to 255 or 0x00 to 0xff)");
    if (command.bytes.size() == most)
      return refuse("i2c " + direction + " takes at most " + std::to_string(most) + " bytes");
    command.bytes.push_back(uint8_t(value)), args.take();
  }
  if (!command.read && command.bytes.empty()) return refuse("i2c write needs at least one BYTE");
  return command;
}

int runI2c(Session& session, const I2cCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  // The library takes the bytes as a text list.
  std::string text;
  for (uint8_t b : command.bytes) {
    char value[8];
    // Bytes 0x30 and 0x0a become "0x30,0x0a"; the comma goes before every byte but the first.
    std::snprintf(value, sizeof value, "%s0x%02x", text.empty() ? "" : ",", b);
    text += value;
  }
  char address[16];
  // At least two hex digits: 0x36 prints as "0x36", 0x1a36 as "0x1a36".
  std::snprintf(address, sizeof address, "0x%02x", command.address);
  std::FILE* out = session.text();
  if (!command.read) {
    // A write succeeds only on result 0.
    const int result = I2cRawDataWrite(board, command.control, command.address, text.data());
    if (result != 0) {
      printError("i2c write " + std::string(address) + ": failed (result " + std::to_string(result) + ": " +
                 i2cResultText(result) + ")");
      return 1;
    }
    std::fprintf(out, "i2c write %s: %s written\n", address, client::counted(long(command.bytes.size()), "byte").c_str());
    return 0;
  }
  std::vector<uint8_t> data(size_t(command.count));
  const int result = I2cRawDataRead(board, command.control, command.address, text.data(), command.count, data.data());
  // A read succeeds only when the result equals the count asked for; any other value fails.
  if (result != command.count) {
    printError("i2c read " + std::string(address) + ": failed (result " + std::to_string(result) + ": " +
               i2cResultText(result) + ")");
    return 1;
  }
  // For example "i2c read 0x36 at 30 0a: 12 34" for two bytes read after register bytes 30 0a.
  std::fprintf(out, "i2c read %s", address);
  if (!command.bytes.empty()) {
    std::fprintf(out, " at");
    for (uint8_t b : command.bytes) std::fprintf(out, " %02x", b);
  }
  std::fprintf(out, ":");
  for (uint8_t b : data) std::fprintf(out, " %02x", b);
  std::fprintf(out, "\n");
  return 0;
}

}  // namespace varlo::host
