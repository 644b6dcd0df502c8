#pragma once
// File access of the merge and the split: inputs read whole, and outputs
// written in one piece under a temporary name that replaces the target.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/output_file.h"

namespace varlo {

// The whole content of an input file, read in one piece.
class InputText {
 public:
  std::string_view view() const noexcept { return {bytes_.get(), size_}; }

 private:
  friend std::optional<InputText> readInputFile(const std::filesystem::path& path);
  std::unique_ptr<char[]> bytes_;  // not cleared before the read fills it
  std::size_t size_ = 0;
};

// Reads a regular file (or anything readable that is not a directory) whole;
// none when it cannot be opened or read.
std::optional<InputText> readInputFile(const std::filesystem::path& path);

// Whether two paths name the same existing file (also through links).
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Which file a path names (through links), to tell outputs from inputs.
using FileIdentity = platform::FileIdentity;
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// An output file. A regular file is written under a temporary name beside
// its target and takes the target's name only when commit() is called, so
// that a run that fails leaves the target as it was. A device or a pipe is
// written in place.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file; false for a directory, for a path that names one of
  // `refused` (an input), or when it cannot be created.
  bool open(const std::filesystem::path& path, std::span<const FileIdentity> refused = {});
  // Writes all of `bytes` and closes the file; false when that fails
  // (nothing is left under the temporary name then).
  bool writeAndClose(std::string_view bytes);
  // Gives the closed file its target's name; false when that fails.
  bool commit();

 private:
  platform::OutputFile file_;
};

// Ends an unfinished last line of `text` with a line feed, so that a line
// made by the conversion never runs on behind an unfinished copied line.
inline void finishLine(std::string& text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
}

}  // namespace varlo
