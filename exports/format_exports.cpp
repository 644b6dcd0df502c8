// Exports of the picture FORMAT table: a FORMAT's name and layout, and the
// FORMAT of a name. They need no board.
#include <optional>

#include "VarloH6W2DllWinXP.h"
#include "formats/picture_formats.h"

using namespace varlo;

namespace {

int32_t kindCode(formats::PictureKind kind) {
  switch (kind) {
    case formats::PictureKind::Bayer: return VARLO_PICTURE_BAYER;
    case formats::PictureKind::BayerDpcm: return VARLO_PICTURE_BAYER_DPCM;
    case formats::PictureKind::Rgb565: return VARLO_PICTURE_RGB565;
    case formats::PictureKind::Yuv422: return VARLO_PICTURE_YUV422;
  }
  return -1;
}

}  // namespace

extern "C" {

VARLO_API int getPictureFormatInfo(int format, VarloPictureFormat* formatOut) {
  const formats::PictureFormat* entry = format > 0 ? formats::findPictureFormat(uint32_t(format)) : nullptr;
  if (!entry) return VARLO_NOT_FOUND;
  if (formatOut) {
    // The table's names are string literals: zero-terminated and never freed.
    *formatOut = {int32_t(entry->number), kindCode(entry->kind), entry->bitsPerSample, entry->bytesPerPixel,
                  entry->name.data(), entry->templateName.data(), formats::bayerOrderName(entry->order).data()};
  }
  return 0;
}

VARLO_API int getPictureFormatByName(const char* text) {
  if (!text) return VARLO_NOT_FOUND;
  const std::optional<uint32_t> format = formats::parsePictureFormat(text);
  return format ? int(*format) : VARLO_NOT_FOUND;
}

}  // extern "C"
