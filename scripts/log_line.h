#pragma once
// Progress lines for the host's log callback.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "scripts/step_model.h"

namespace varlo {

// Formats one line (printf style) and hands it to the callback, if any.
[[gnu::format(printf, 4, 5)]] inline void logLine(LogCallback log, int boardIndex, int userValue, const char* format, ...) {
  if (!log) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  log(boardIndex, text.c_str(), userValue);
}

}  // namespace varlo
