#pragma once
// Register lines for the convert benchmarks.
#include <cstdio>
#include <string>

namespace varlo::bench {

// The five register-line forms that the split writes, in turn.
inline std::string registerLine(int i, unsigned device) {
  char line[48];
  const unsigned reg = static_cast<unsigned>(i) & 0xFFFF;
  const unsigned data = static_cast<unsigned>(i) & 0xFF;
  switch (i % 5) {
    case 0: std::snprintf(line, sizeof line, "%02x %02x %02x\n", device, reg & 0xFF, data); break;
    case 1: std::snprintf(line, sizeof line, "%02x %02x%02x %02x\n", device, reg >> 8, reg & 0xFF, data); break;
    case 2: std::snprintf(line, sizeof line, "%02x %x\n", device + 1, 1 + i % 16); break;
    case 3: std::snprintf(line, sizeof line, "%02x %x %02x\n", device + 1, 1 + i % 16, reg & 0xFF); break;
    default: std::snprintf(line, sizeof line, "%02x %x %02x%02x\n", device + 1, 1 + i % 16, reg >> 8, reg & 0xFF); break;
  }
  return line;
}

}  // namespace varlo::bench
