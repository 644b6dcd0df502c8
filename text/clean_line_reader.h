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
#include <string_view>

#include "text/line_rules.h"

namespace varlo {

class CleanLineReader {
 public:
  explicit CleanLineReader(std::istream& in) : in_(&in) {}
  // A text held in memory, cut into the same lines as a stream of its bytes.
  explicit CleanLineReader(std::string_view text) : text_(text) {}

  // The next clean line (valid until the next call), or none at the end.
  std::optional<std::span<char>> next() {
    while (const auto line = nextLine()) {
      buffer_.fill('\0');
      std::copy_n(line->begin(), std::min(line->size(), buffer_.size() - 1), buffer_.begin());
      if (auto clean = cleanScriptLine(buffer_)) return clean->first(textLength(*clean));
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string_view> nextLine() {
    if (!in_) return text_.next();
    if (!readScriptLine(*in_, line_)) return std::nullopt;
    return line_;
  }

  std::istream* in_ = nullptr;  // none when reading text_
  ScriptLines text_{{}};
  std::string line_;
  std::array<char, scriptLineCapacity> buffer_{};
};

}  // namespace varlo
