#pragma once
// Output files: the one place where a file is written under a temporary
// name and then takes its target's name, so that a run that fails leaves
// the target as it was (profiles, converted scripts, pictures, previews).
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/files.h"

namespace varlo::platform {

enum class OutputMode {
  // A regular file, or a name not taken yet, is written under a temporary
  // name beside the target (".varlo-<process>-<n>.tmp"), which commit()
  // puts in the target's place (replaceFile). A file that is not regular
  // (a device, a pipe) cannot be replaced: it is opened in place and
  // emptied, and commit() has nothing to do. A directory is refused (EISDIR).
  Replace,
  // The target itself is opened (made when missing) and written from its
  // start; close() cuts a regular file to the position written to. An
  // existing file is not emptied first: emptying a file that is then
  // written again makes some file systems flush it at close, which costs a
  // streaming capture far more than the write.
  Overwrite,
};

class OutputFile {
 public:
  OutputFile() = default;
  // Closes the file as close() does; a temporary file not committed is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the output for `target`; 0 or the reason (nothing is left behind
  // then). An output already open is discarded first.
  int open(const std::filesystem::path& target, OutputMode mode);
  bool isOpen() const { return file_.isOpen() || stream_; }
  // True when the target itself is written (Overwrite, or a file that is
  // not regular).
  bool inPlace() const { return temp_.empty(); }

  // Writes every byte; 0 or the reason.
  int write(std::string_view bytes);
  // The output as a C stream for code that writes to one (an encoder
  // library); made on the first call and owned by this object, null when
  // it cannot be made (errno tells why; Overwrite outputs have none). Once
  // it exists, write through it only.
  std::FILE* stream();
  // Closes the file, flushing the stream; in Overwrite mode a regular file
  // is cut to the bytes written. 0 or the first reason a write or the close
  // failed: the temporary file is then removed.
  int close();
  // Closes the file when still open, then puts the temporary file in the
  // target's place; 0 (also for an output written in place) or the reason,
  // and the temporary file is then removed.
  int commit();
  // Closes the file and removes the temporary file; the target stays as it was.
  void discard() noexcept;

  // The open file's system handle, for code that writes through it directly
  // (the capture writer); kNoFile once closed or handed to a stream.
  NativeFile nativeHandle() const { return file_.native(); }

 private:
  File file_;
  std::FILE* stream_ = nullptr;
  OutputMode mode_ = OutputMode::Replace;
  std::filesystem::path target_;
  std::filesystem::path temp_;
};

}  // namespace varlo::platform
