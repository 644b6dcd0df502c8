#pragma once
// A fresh folder under the temporary directory for one test.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace varlo::test {

// A fresh folder under the temporary directory, removed with what it holds;
// only its owner may use it.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 names(uint64_t(seed()) << 32 | seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("varlo-test-" + std::to_string(names() % 1000000000));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot make a temporary folder in " + base.string());
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace varlo::test
