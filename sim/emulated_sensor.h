#pragma once
// The camera sensors that the virtual board talks to over I2C: one register
// map per I2C address, with 16-bit register addresses, and the sensor's power
// and reset pin levels.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace varlo::sim {

class EmulatedSensors {
 public:
  // An I2C write: the first two bytes are the register address, the rest
  // go to that register and the ones after it. A one-byte write sets only
  // the high byte of the address; any write sets the address pointer.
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
