#pragma once
// File access of the merge and the split: inputs opened for reading, and an
// output that knows whether it stands at the start of a line.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace varlo {

// Opens a regular file (or anything readable that is not a directory) for
// reading; none when it cannot be opened.
std::optional<std::ifstream> openTextInput(const std::filesystem::path& path);

// Starts reading `in` again from its first byte.
void rewindInput(std::istream& in);

// An output text file, created (or truncated) by open(). It remembers
// whether the bytes written so far end with a line feed, so that a line
// made by the conversion never runs on behind an unfinished copied line.
class TextOutput {
 public:
  bool open(const std::filesystem::path& path);
  void write(std::string_view text);
  // Ends an unfinished line with a line feed.
  void finishLine();
  bool atLineStart() const noexcept { return atLineStart_; }
  // Closes the file; false when creating or writing it failed.
  bool close();

 private:
  std::ofstream file_;
  bool atLineStart_ = true;
};

}  // namespace varlo
