#include "station/check_result.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace varlo::station {

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass: return "pass";
    case Verdict::fail: return "fail";
    case Verdict::incomplete: return "incomplete";
  }
  return "incomplete";
}

// 16 hex digits of microseconds since 1970 (runs sort by their start),
// then 16 of random bits: two stations starting in the same microsecond
// still differ.
std::string newRunId() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::random_device device;
  const std::uint64_t random = std::uint64_t(device()) << 32 | device();
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(micros),
                static_cast<unsigned long long>(random));
  return text;
}

std::string valueText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace varlo::station
