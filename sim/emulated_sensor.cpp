/*
 * Keeps one register map and address pointer per I2C address, made on the first write or read
 * there, so a write sets registers and moves the pointer and a later read without an address goes
 * on from it; registerValue only looks and makes nothing.
 */
#include "sim/emulated_sensor.h"

namespace varlo::sim {

void EmulatedSensors::write(uint32_t i2cAddr, std::span<const uint8_t> bytes) {
  Sensor& sensor = sensors_[i2cAddr];
  if (bytes.empty()) return;
  if (bytes.size() == 1) {
    sensor.pointer = bytes[0];
    return;
  }
  // Two bytes carry an 8-bit address, three or more a 16-bit one: {0x30, 0x12, 0xAB} stores 0xAB
  // at 0x3012 and leaves the pointer at 0x3013.
  const size_t addressBytes = bytes.size() == 2 ? 1 : 2;
  uint16_t reg = addressBytes == 1 ? bytes[0] : static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  for (size_t i = addressBytes; i < bytes.size(); ++i) sensor.registers[reg++] = bytes[i];
  sensor.pointer = reg;
}

std::vector<uint8_t> EmulatedSensors::read(uint32_t i2cAddr, std::span<const uint8_t> regBytes, unsigned length) {
  Sensor& sensor = sensors_[i2cAddr];
  if (!regBytes.empty()) {
    uint32_t reg = 0;
    for (uint8_t b : regBytes) reg = reg << 8 | b;
    sensor.pointer = static_cast<uint16_t>(reg);
  }
  std::vector<uint8_t> out;
  out.reserve(length);
  for (unsigned i = 0; i < length; ++i) {
    auto it = sensor.registers.find(sensor.pointer);
    out.push_back(it == sensor.registers.end() ? 0 : it->second);
    ++sensor.pointer;
  }
  return out;
}

uint8_t EmulatedSensors::registerValue(uint32_t i2cAddr, uint16_t reg) const {
  auto s = sensors_.find(i2cAddr);
  if (s == sensors_.end()) return 0;
  auto r = s->second.registers.find(reg);
  return r == s->second.registers.end() ? 0 : r->second;
}

}  // namespace varlo::sim
