// PNG output of a preview image through libspng.
#include <fcntl.h>
#include <spng.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "host/preview/frame_preview.h"

namespace varlo::preview {
namespace {

namespace fs = std::filesystem;

struct SpngDelete {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDelete>;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::string errnoText(int err) { return std::generic_category().message(err); }

// A file beside the final path, removed again unless committed by rename.
class TempFile {
 public:
  explicit TempFile(const fs::path& target) : target_(target) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    file_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates the file under a fresh hidden name; returns errno or 0.
  int create() {
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target_.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Appended piece by piece: GCC 12 misreads `"." + std::string&&` at -O3 (-Wrestrict).
      std::string name = ".";
      name.append(target_.filename().string()).append(".").append(std::to_string(::getpid()));
      name.append(".").append(std::to_string(counter++)).append(".tmp");
      const fs::path candidate = dir / name;
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return errno;
      }
      path_ = candidate;
      file_.reset(::fdopen(fd, "wb"));
      if (!file_) {
        const int err = errno;
        ::close(fd);
        return err;
      }
      return 0;
    }
    return EEXIST;
  }

  std::FILE* stream() const { return file_.get(); }

  // Flushes, closes and renames onto the target; returns errno or 0.
  int commit() {
    errno = 0;
    int err = 0;
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) err = errno ? errno : EIO;
    if (std::fclose(file_.release()) != 0 && !err) err = errno ? errno : EIO;
    if (err) return err;
    if (::rename(path_.c_str(), target_.c_str()) != 0) return errno;
    path_.clear();
    return 0;
  }

 private:
  fs::path target_;
  fs::path path_;
  File file_;
};

}  // namespace

WriteResult writePng(const fs::path& path, const RgbImage& image) {
  const std::string where = "cannot write PNG " + path.string() + ": ";
  if (path.empty() || !path.has_filename()) return {where + "not a file name"};
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 3)
    return {where + "image of " + std::to_string(image.width) + "x" +
            std::to_string(image.height) + " has " + std::to_string(image.pixels.size()) +
            " bytes"};

  TempFile temp(path);
  if (const int err = temp.create()) return {where + errnoText(err)};

  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return {where + "out of memory"};
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_png_file(ctx.get(), temp.stream());
  if (!rc) rc = spng_set_ihdr(ctx.get(), &ihdr);
  // A preview is written once and looked at: favour speed over size. The
  // Sub filter alone packs camera pictures about as well as trying every
  // filter per line, at half the time.
  if (!rc) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (!rc) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
  if (!rc)
    rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  if (rc) {
    // libspng reports a failed write of the stream as SPNG_IO_ERROR.
    const int err = errno;
    return {where + (rc == SPNG_IO_ERROR && err ? errnoText(err) : spng_strerror(rc))};
  }
  ctx.reset();
  if (const int err = temp.commit()) return {where + errnoText(err)};
  return {};
}

}  // namespace varlo::preview
