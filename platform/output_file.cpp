#include "platform/output_file.h"

#include <atomic>
#include <cerrno>
#include <string>

namespace varlo::platform {
namespace {

// The reason a C library call left, EIO when it left none.
int streamError() { return errno ? errno : EIO; }

}  // namespace

OutputFile::~OutputFile() {
  close();
  discard();
}

int OutputFile::open(const std::filesystem::path& target, OutputMode mode) {
  discard();
  mode_ = mode;
  target_ = target;
  int error = 0;
  if (mode == OutputMode::Overwrite) {
    file_ = File::open(target, File::Access::Update, error);
    return error;
  }
  if (const auto status = fileStatus(target)) {
    if (status->kind == FileKind::Directory) return EISDIR;
    // A device or a pipe is written as it is: it cannot be replaced.
    if (status->kind != FileKind::Regular) {
      file_ = File::open(target, File::Access::Create, error);
      return error;
    }
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name beside the target: the target's own name may be as long as names may be.
    std::filesystem::path temp = target.parent_path() / (".varlo-" + std::to_string(processId()) + "-" +
                                                         std::to_string(serial++) + ".tmp");
    // Never over another file.
    file_ = File::open(temp, File::Access::CreateNew, error);
    if (!error) {
      temp_ = std::move(temp);
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int OutputFile::write(std::string_view bytes) {
  if (stream_ || !file_.isOpen()) return EBADF;
  return file_.writeAll(bytes.data(), bytes.size());
}

std::FILE* OutputFile::stream() {
  if (stream_) return stream_;
  if (mode_ != OutputMode::Replace || !file_.isOpen()) {
    errno = EINVAL;
    return nullptr;
  }
  int error = 0;
  stream_ = file_.intoStream(error);
  if (!stream_) errno = error;
  return stream_;
}

int OutputFile::close() {
  int error = 0;
  if (stream_) {
    // What is still buffered goes out here: a full device or file system may
    // refuse only this last part.
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = streamError();
    errno = 0;
    if (std::fclose(stream_) != 0 && !error) error = streamError();
    stream_ = nullptr;
  } else if (file_.isOpen()) {
    if (mode_ == OutputMode::Overwrite) error = file_.cutAtPosition();
    const int closed = file_.close();
    if (!error) error = closed;
  }
  if (error && !temp_.empty()) {
    removeFile(temp_);
    temp_.clear();
  }
  return error;
}

int OutputFile::commit() {
  if (int error = close()) return error;
  if (temp_.empty()) return 0;  // written in place
  const int error = replaceFile(temp_, target_);
  if (error) removeFile(temp_);
  temp_.clear();
  return error;
}

void OutputFile::discard() noexcept {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  file_.close();
  if (!temp_.empty()) removeFile(temp_);
  temp_.clear();
}

}  // namespace varlo::platform
