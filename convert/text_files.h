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

// Whether two paths name the same existing file (also through links).
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// An output text file. It is written under a temporary name beside its
// target and takes the target's name only when commit() is called, so that
// a run that fails leaves the target as it was. It remembers whether the
// bytes written so far end with a line feed, so that a line made by the
// conversion never runs on behind an unfinished copied line.
class TextOutput {
 public:
  TextOutput() = default;
  ~TextOutput();
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  bool open(const std::filesystem::path& path);
  void write(std::string_view text);
  // Ends an unfinished line with a line feed.
  void finishLine();
  bool atLineStart() const noexcept { return atLineStart_; }
  // Closes the file; false when creating or writing it failed (nothing is
  // left under the temporary name then).
  bool close();
  // Gives the closed file its target's name; false when that fails.
  bool commit();

 private:
  void discard();

  std::ofstream file_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool atLineStart_ = true;
};

}  // namespace varlo
