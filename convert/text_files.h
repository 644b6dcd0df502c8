#pragma once
// File access of the merge and the split: inputs read whole
// (platform::readInputFile), outputs written under a temporary name that
// replaces the target once written (platform::OutputFile), and the checks
// that keep an output from being one of the inputs.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/files.h"
#include "platform/output_file.h"

namespace varlo {

using platform::InputText;
using platform::readInputFile;

// Whether two paths name the same existing file (also through links).
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Which file a path names (through links), to tell outputs from inputs.
using FileIdentity = platform::FileIdentity;
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// Opens `file` for `path` (platform::OutputMode::Replace) unless the path
// names one of `inputs`; false then, or when it cannot be opened (a directory).
bool openOutputOtherThan(platform::OutputFile& file, const std::filesystem::path& path,
                         std::span<const FileIdentity> inputs);

// Ends an unfinished last line of `text` with a line feed, so that a line
// made by the conversion never runs on behind an unfinished copied line.
inline void finishLine(std::string& text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
}

}  // namespace varlo
