#pragma once
// Files as the layers above the platform use them: open files, what a path
// names and which file it is, replacing a file by renaming another over it,
// input files read whole, and output files that take their new content whole
// (output_file.h).
//
// Errors are errno values on every system (a Windows set maps its error
// codes to them), so that callers keep one set of reasons and texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace varlo::platform {

// The characters that end a folder's name in a path text: '/' here; '\'
// and '/' on Windows.
#ifdef _WIN32
inline constexpr char kPathSeparators[] = "\\/";
#else
inline constexpr char kPathSeparators[] = "/";
#endif

// The system's handle of an open file: a descriptor here, a HANDLE on Windows.
#ifdef _WIN32
using NativeFile = void*;
constexpr NativeFile kNoFile = nullptr;
#else
using NativeFile = int;
constexpr NativeFile kNoFile = -1;
#endif

// Which file a path names, through links: two paths give equal identities
// exactly when they name the same file while it exists. Here the device and
// inode numbers; on Windows the volume serial number and the 128-bit file id
// (FILE_ID_INFO), since the C library's st_ino is 0 there.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t fileLow = 0;
  uint64_t fileHigh = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class FileKind { Regular, Directory, Other };  // Other: a device, a pipe, a socket

struct FileStatus {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;  // bytes of a regular file
  FileIdentity identity;
};

// What a path names, through links; none when nothing is there or it cannot
// be read (the reason in *error when given).
std::optional<FileStatus> fileStatus(const std::filesystem::path& path, int* error = nullptr);

// Gives `from` the name `to` in one step, replacing a file that has that
// name: a reader sees the old file or the new one, never none. Both names
// are in one folder. 0, or the reason it failed (the target is then as it
// was). Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING, as rename()
// there refuses a target that exists.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file's name; 0 or the reason.
int removeFile(const std::filesystem::path& path);

// Makes a folder that only its owner may use (mode 0700 here; on Windows it
// keeps the rights of the folder it is made in). 0, or the reason (EEXIST).
int createPrivateDirectory(const std::filesystem::path& path);

// This process's number, for names that other processes must not take.
uint32_t processId();

// The outcome of one read or write: the bytes moved, or the reason.
struct IoResult {
  int error = 0;
  size_t bytes = 0;
  bool ok() const { return error == 0; }
};

// An open file, closed with the object. Made with the usual rights less the
// process's mask (0666 & ~umask here), never inherited by programs the
// process starts.
class File {
 public:
  enum class Access {
    Read,       // an existing file, for reading
    Create,     // for writing; made when missing, emptied when there
    Update,     // for writing from its start; made when missing, kept as it is
    CreateNew,  // for writing, made now; EEXIST when the name is taken
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The file opened as `access` says; not open, with the reason in `error`,
  // when that fails (a directory opened for writing: EISDIR).
  static File open(const std::filesystem::path& path, Access access, int& error);

  bool isOpen() const { return handle_ != kNoFile; }
  // Reads at most `size` bytes; 0 bytes at the end of the file.
  IoResult read(void* data, size_t size);
  // Writes every byte (a short write goes on with the rest); 0 or the reason.
  int writeAll(const void* data, size_t size);
  // What the open file is.
  std::optional<FileStatus> status() const;
  // A regular file longer than the position reached is cut there; other
  // files are left alone. 0 or the reason.
  int cutAtPosition();
  // Closes the file; 0, or the reason the system gave (a write it held back
  // failed).
  int close();
  // Hands the file to a C stream for writing ("wb") and gives it: this object
  // is then not open, and std::fclose closes the file. Null with the reason
  // in `error` when the stream cannot be made (the file is then closed).
  std::FILE* intoStream(int& error);
  // The system's handle, for code that writes through it directly.
  NativeFile native() const { return handle_; }

 private:
  explicit File(NativeFile handle) : handle_(handle) {}
  NativeFile handle_ = kNoFile;
};

// The whole content of an input file, read in one go: a regular file is
// mapped (MAP_PRIVATE here, a read-only view on Windows); anything else that
// reads (a pipe, a device) is read to its end in large pieces. The bytes stay
// valid as long as the object. A mapped file that another program cuts
// shorter while it is mapped gives SIGBUS here: inputs are files that
// nobody rewrites while they are read.
class InputText {
 public:
  InputText() = default;
  ~InputText() { release(); }
  InputText(InputText&& other) noexcept { take(other); }
  InputText& operator=(InputText&& other) noexcept {
    if (this != &other) release(), take(other);
    return *this;
  }
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  friend std::optional<InputText> readInputFile(const std::filesystem::path& path);
  // What cannot be mapped (a pipe, a device): read to the end, the buffer
  // first `capacity` bytes and grown by half each time it is full.
  static std::optional<InputText> readToEnd(File& file, size_t capacity);
  void release() noexcept;  // unmaps a mapped view
  void take(InputText& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    bytes_ = std::move(other.bytes_);
    mapped_ = std::exchange(other.mapped_, false);
  }
  const char* data_ = nullptr;
  size_t size_ = 0;
  std::unique_ptr<char[]> bytes_;  // the bytes read, when not mapped
  bool mapped_ = false;            // data_ is a mapped view
};

// Reads a file whole (anything readable that is not a directory); none when
// it cannot be opened or read.
std::optional<InputText> readInputFile(const std::filesystem::path& path);

}  // namespace varlo::platform
