// The PNG encoder through libspng.
#include <spng.h>

#include <cerrno>
#include <memory>

#include "host/stream_output.h"
#include "host/preview/png_encoder.h"

namespace varlo::preview {
namespace {

struct SpngDelete {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDelete>;

}  // namespace

std::string encodePng(std::FILE* stream, const RgbImage& image) {
  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return "out of memory";
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_png_file(ctx.get(), stream);
  if (!rc) rc = spng_set_ihdr(ctx.get(), &ihdr);
  // A preview is written once and looked at: favour speed over size. The
  // Sub filter alone packs camera pictures about as well as trying every
  // filter per line, at half the time.
  if (!rc) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (!rc) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
  if (!rc)
    rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  if (!rc) return {};
  // libspng reports a failed write of the stream as SPNG_IO_ERROR.
  const int err = errno;
  return rc == SPNG_IO_ERROR && err ? host::errnoText(err) : spng_strerror(rc);
}

}  // namespace varlo::preview
