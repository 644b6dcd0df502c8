#pragma once
// Output files of the host programs written through a C stream (an encoder
// library writes to one): a platform::OutputFile, with the writer's or the
// system's reason as a text. A file takes its new content only once it is
// written whole; a device or a pipe is written as it is.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace varlo::host {

struct [[nodiscard]] OutputResult {
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Writes `target` through `write`, which gets the open stream and returns
// an error text, empty when it wrote everything. A regular file, or a name
// not taken yet, is written under a temporary name beside it and renamed
// over it once written whole: a failure leaves the target as it was and no
// temporary file. A device, a pipe or any other file that is not regular
// cannot be replaced and is written in place. The error text is the
// writer's, or the system's reason.
OutputResult writeOutputThroughStream(const std::filesystem::path& target,
                             const std::function<std::string(std::FILE*)>& write);

// Writes `bytes` to `target` the same way: whole, or not at all.
OutputResult writeOutputBytes(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The system's text for an errno value.
std::string errnoText(int error);

}  // namespace varlo::host
