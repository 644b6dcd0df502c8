#pragma once
// Reads a script, step directory file or run-script as clean lines: lines of
// at most 255 bytes, each cleaned in a buffer of 256 bytes; empty and
// comment lines are passed over.
#include <algorithm>
#include <array>
#include <istream>
#include <optional>
#include <span>
#include <string>

#include "text/line_rules.h"

namespace varlo {

class CleanLineReader {
 public:
  explicit CleanLineReader(std::istream& in) : in_(in) {}

  // The next clean line (valid until the next call), or none at the end.
  std::optional<std::span<char>> next() {
    while (readScriptLine(in_, line_)) {
      buffer_.fill('\0');
      std::copy_n(line_.begin(), std::min(line_.size(), buffer_.size() - 1), buffer_.begin());
      if (auto clean = cleanScriptLine(buffer_)) return clean->first(textLength(*clean));
    }
    return std::nullopt;
  }

 private:
  std::istream& in_;
  std::string line_;
  std::array<char, scriptLineCapacity> buffer_{};
};

}  // namespace varlo
