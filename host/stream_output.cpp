// Output files written whole under a temporary name, or in place when they
// cannot be replaced (platform::OutputFile).
#include "host/stream_output.h"

#include <cerrno>
#include <system_error>

#include "platform/output_file.h"

namespace varlo::host {
namespace {

namespace fs = std::filesystem;

// The reason of the last failed C library call, EIO when it left none.
int lastError() { return errno ? errno : EIO; }

}  // namespace

std::string errnoText(int error) { return std::generic_category().message(error); }

OutputResult writeOutputThroughStream(const fs::path& target, const std::function<std::string(std::FILE*)>& write) {
  if (target.empty() || !target.has_filename()) return {"not a file name"};
  platform::OutputFile file;
  if (const int error = file.open(target, platform::OutputMode::Replace)) return {errnoText(error)};
  std::FILE* stream = file.stream();
  if (!stream) return {errnoText(lastError())};  // the output goes with `file`
  errno = 0;
  std::string error = write(stream);
  if (!error.empty()) return {error};
  if (const int failed = file.commit()) return {errnoText(failed)};
  return {};
}

OutputResult writeOutputBytes(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return writeOutputThroughStream(target, [bytes](std::FILE* out) {
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() ? std::string() : errnoText(lastError());
  });
}

}  // namespace varlo::host
