#pragma once
// The devices that the virtual board talks to over I2C (sensors, focus
// motors): one register map per I2C address, and the sensor's power and reset
// pin levels.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace varlo::sim {

class EmulatedSensors {
 public:
  // An I2C write, as the register files write them: two bytes are an 8-bit
  // register address and its data byte; three or more bytes a 16-bit
  // register address (high byte first) and the data for that register and
  // the ones after it; one byte only sets the register address. Any write
  // leaves the address pointer after the last byte written.
  void write(uint32_t i2cAddr, std::span<const uint8_t> bytes);
  // An I2C read of `length` bytes: the register address is the big-endian
  // value of `regBytes` (none: the address pointer), then the bytes of that
  // register and the ones after it. Registers never written read 0.
  std::vector<uint8_t> read(uint32_t i2cAddr, std::span<const uint8_t> regBytes, unsigned length);

  uint8_t registerValue(uint32_t i2cAddr, uint16_t reg) const;

  // Pin levels: 0 low, 1 high, 2 high impedance.
  int powerPin = 2;
  int resetPin = 2;

 private:
  struct Sensor {
    std::map<uint16_t, uint8_t> registers;
    uint16_t pointer = 0;
  };
  std::map<uint32_t, Sensor> sensors_;
};

}  // namespace varlo::sim
