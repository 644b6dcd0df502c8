#include "convert/text_files.h"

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

bool TextOutput::open(const std::filesystem::path& path) {
  atLineStart_ = true;
  file_.open(path, std::ios::binary | std::ios::trunc);
  return file_.is_open();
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
  return written;
}

}  // namespace varlo
