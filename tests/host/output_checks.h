#pragma once
// Checks of written outputs: what a folder holds, PNG files read back, and
// devices to write to.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/preview/frame_preview.h"
#include "support/temp_dir.h"

namespace varlo::test {


// Every entry under a folder, sorted.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// PNG bytes decoded with libspng as 8-bit RGB; an empty image when they are no PNG.
inline preview::RgbImage decodePng(const std::string& data) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  spng_ihdr ihdr{};
  std::size_t size = 0;
  preview::RgbImage image;
  if (spng_set_png_buffer(ctx.get(), data.data(), data.size()) || spng_get_ihdr(ctx.get(), &ihdr) ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size))
    return image;
  EXPECT_EQ(ihdr.bit_depth, 8);
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  image.pixels.resize(size);
  if (spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGB8, 0)) return preview::RgbImage{};
  image.width = ihdr.width;
  image.height = ihdr.height;
  return image;
}

inline preview::RgbImage readPng(const std::filesystem::path& path) { return decodePng(fileBytes(path)); }

inline bool isCharacterDevice(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// The memory driver's full (minor 7) or null (minor 3) device to write to:
// a node of it made in `dir` when nodes can be made and written there, so
// that an output that goes wrong can never replace the system's own; else
// /dev/full or /dev/null when this process cannot replace those (not root);
// else empty.
inline std::filesystem::path memoryDevice(const std::filesystem::path& dir, const std::string& name,
                                          unsigned minor) {
  const std::filesystem::path node = dir / name;
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
    const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return node;
    }
    ::unlink(node.c_str());  // a file system without devices
  }
  if (::geteuid() != 0) return "/dev/" + name;
  return {};
}

// Reads a FIFO made at `path` from its first writer until that writer
// closes it. The read end is open when the constructor returns, so a writer
// never waits for it; a writer that never comes ends the read after a
// minute instead of hanging the test.
class FifoReader {
 public:
  explicit FifoReader(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return;
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) bytes_.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EAGAIN) return;  // the writer closed it
      }
    });
  }
  ~FifoReader() { take(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  bool ready() const { return fd_ >= 0; }
  // Waits for the end of the read; what the writer wrote.
  std::string take() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return bytes_;
  }

 private:
  int fd_ = -1;
  std::string bytes_;
  std::thread thread_;
};

}  // namespace varlo::test
