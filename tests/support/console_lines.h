#pragma once
// Captures the library's plain console lines ("Could not open NAME.", ...):
// they go to standard error, on Windows to standard output.
#include <gtest/gtest.h>

#include <string>

namespace varlo::test {

inline void captureConsoleLines() {
#ifdef _WIN32
  testing::internal::CaptureStdout();
#else
  testing::internal::CaptureStderr();
#endif
}

inline std::string capturedConsoleLines() {
#ifdef _WIN32
  return testing::internal::GetCapturedStdout();
#else
  return testing::internal::GetCapturedStderr();
#endif
}

}  // namespace varlo::test
