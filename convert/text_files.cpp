#include "convert/text_files.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace varlo {
namespace {

// Reads until the end of the file into `bytes`, which holds `size` bytes
// already and room for `capacity`, growing it as needed.
bool readToEnd(platform::File& file, std::unique_ptr<char[]>& bytes, std::size_t& size, std::size_t capacity) {
  for (;;) {
    if (size == capacity) {
      const std::size_t larger = capacity + capacity / 2 + 65536;
      auto grown = std::make_unique_for_overwrite<char[]>(larger);
      std::copy_n(bytes.get(), size, grown.get());
      bytes = std::move(grown);
      capacity = larger;
    }
    const platform::IoResult n = file.read(bytes.get() + size, capacity - size);
    if (!n.ok()) return false;
    if (n.bytes == 0) return true;
    size += n.bytes;
  }
}

}  // namespace

std::optional<InputText> readInputFile(const std::filesystem::path& path) {
  int error = 0;
  platform::File file = platform::File::open(path, platform::File::Access::Read, error);
  if (!file.isOpen()) return std::nullopt;
  const std::optional<platform::FileStatus> info = file.status();
  if (!info || info->kind == platform::FileKind::Directory) return std::nullopt;
  // A regular file is read in one call for the size it has, plus one byte to
  // see its end; a file that grew meanwhile is read on to its end.
  const std::size_t capacity =
      info->kind == platform::FileKind::Regular ? static_cast<std::size_t>(info->size) + 1 : 65536;
  InputText text;
  text.bytes_ = std::make_unique_for_overwrite<char[]>(capacity);
  if (!readToEnd(file, text.bytes_, text.size_, capacity)) return std::nullopt;
  return text;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  const std::optional<platform::FileStatus> info = platform::fileStatus(path);
  if (!info) return std::nullopt;
  return info->identity;
}

bool OutputFile::open(const std::filesystem::path& path, std::span<const FileIdentity> refused) {
  file_.discard();
  if (const std::optional<platform::FileStatus> info = platform::fileStatus(path)) {
    if (info->kind == platform::FileKind::Directory) return false;
    for (const FileIdentity& input : refused)
      if (input == info->identity) return false;
  }
  // A regular file is written under a temporary name; a device or a pipe in place.
  return file_.open(path, platform::OutputMode::Replace) == 0;
}

bool OutputFile::writeAndClose(std::string_view bytes) {
  if (!file_.isOpen()) return false;
  const int written = file_.write(bytes);
  const int closed = file_.close();
  if (written || closed) {
    file_.discard();
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (file_.isOpen()) return false;
  return file_.commit() == 0;
}

}  // namespace varlo
