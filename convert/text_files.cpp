#include "convert/text_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace varlo {

std::optional<std::ifstream> openTextInput(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  return in;
}

void rewindInput(std::istream& in) {
  in.clear();
  in.seekg(0);
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

TextOutput::~TextOutput() {
  if (file_.is_open()) file_.close();
  discard();
}

bool TextOutput::open(const std::filesystem::path& path) {
  if (file_.is_open()) file_.close();
  discard();
  atLineStart_ = true;
  target_ = path;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return false;
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    // A device or a pipe is written as it is: it cannot be replaced.
    file_.open(path, std::ios::binary | std::ios::trunc);
    return file_.is_open();
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name beside the target: the target's own name may be as long as names may be.
    const std::filesystem::path temp =
        path.parent_path() / (".varlo-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp");
    // Made with the usual rights (less the umask), and never over another file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    temp_ = temp;
    file_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) discard();
    return file_.is_open();
  }
  return false;
}

void TextOutput::discard() {
  if (temp_.empty()) return;
  std::error_code error;
  std::filesystem::remove(temp_, error);
  temp_.clear();
}

bool TextOutput::commit() {
  if (file_.is_open()) return false;
  if (temp_.empty()) return true;  // written in place
  std::error_code error;
  std::filesystem::rename(temp_, target_, error);
  if (error) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void TextOutput::write(std::string_view text) {
  if (text.empty()) return;
  file_.write(text.data(), static_cast<std::streamsize>(text.size()));
  atLineStart_ = text.back() == '\n';
}

void TextOutput::finishLine() {
  if (!atLineStart_) write("\n");
}

bool TextOutput::close() {
  if (!file_.is_open()) return false;
  file_.close();
  const bool written = !file_.fail();
  file_.clear();
  if (!written) discard();
  return written;
}

}  // namespace varlo
