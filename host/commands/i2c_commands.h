#pragma once
// The sensor register command: i2c write and i2c read.
#include <cstdint>
#include <vector>

#include "host/commands/arguments.h"
#include "host/commands/session.h"

namespace varlo::host {

struct I2cCommand {
  bool read = false;
  int control = 0;
  int address = 0;
  int count = 0;               // bytes to read
  std::vector<uint8_t> bytes;  // bytes to write, or register bytes to send before a read
  bool operator==(const I2cCommand&) const = default;
};

// The arguments after "i2c".
Parsed<I2cCommand> parseI2c(Arguments& args);

int runI2c(Session& session, const I2cCommand& command);

}  // namespace varlo::host
