/*
 * Resolves file identities so that the conversions can refuse an output that names one of their
 * inputs. An output's identity is compared with each input's before the output is opened for
 * replacement.
 */
#include "convert/text_files.h"

#include <system_error>

namespace varlo {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // The error_code overload makes a missing path or a failed check give false instead of throwing.
  return std::filesystem::equivalent(a, b, error);
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  const std::optional<platform::FileStatus> info = platform::fileStatus(path);
  if (!info) return std::nullopt;
  return info->identity;
}

bool openOutputOtherThan(platform::OutputFile& file, const std::filesystem::path& path,
                         std::span<const FileIdentity> inputs) {
  file.discard();
  if (!inputs.empty()) {
    // An output path with no file yet has no identity, so it cannot clash with any input.
    if (const std::optional<FileIdentity> output = fileIdentity(path)) {
      for (const FileIdentity& input : inputs)
        if (input == *output) return false;
    }
  }
  return file.open(path, platform::OutputMode::Replace) == 0;
}

}  // namespace varlo
