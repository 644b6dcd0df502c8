#pragma once
// Files of the fuzz targets: a scratch folder per process and the container
// that packs several named files into one fuzz input.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::fuzz {

// One folder for the whole process, under /dev/shm when there is one (else
// $TMPDIR), emptied before each input and removed at exit.
class ScratchDir {
 public:
  static ScratchDir& instance() {
    static ScratchDir dir;
    return dir;
  }
  const std::filesystem::path& path() const { return path_; }

  // Empties the folder and gives its path.
  const std::filesystem::path& fresh() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(entry, ec);
    return path_;
  }

  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  ScratchDir() {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (root / ("varlo-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The container of several files in one input: parts separated by the line
// "%%%% NAME" (the separator line starts a part and names its file). What
// stands before the first separator is the first part, with no name.
struct NamedPart {
  std::string name;
  std::string_view content;
};

inline std::vector<NamedPart> splitParts(std::string_view input) {
  static constexpr std::string_view kMark = "%%%% ";
  std::vector<NamedPart> parts;
  std::string name;
  size_t start = 0;
  for (;;) {
    size_t at = input.find(kMark, start);
    while (at != std::string_view::npos && at != 0 && input[at - 1] != '\n') at = input.find(kMark, at + 1);
    if (at == std::string_view::npos) {
      parts.push_back({name, input.substr(start)});
      return parts;
    }
    parts.push_back({name, input.substr(start, at - start)});
    size_t eol = input.find('\n', at);
    if (eol == std::string_view::npos) eol = input.size();
    name = std::string(input.substr(at + kMark.size(), eol - at - kMark.size()));
    start = eol < input.size() ? eol + 1 : eol;
  }
}

// A file name that stays inside the scratch folder: letters, digits and
// . _ + ~ - only, no leading dot, at most 64 bytes; else none.
inline bool safeFileName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                    c == '+' || c == '~' || c == '-' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

}  // namespace varlo::fuzz
