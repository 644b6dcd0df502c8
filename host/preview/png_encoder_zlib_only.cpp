// Where libspng is not at hand, PNG files are encoded with zlib alone.
#include "host/preview/png_encoder.h"

namespace varlo::preview {

std::string encodePng(std::FILE* stream, const RgbImage& image) { return encodePngWithZlib(stream, image); }

}  // namespace varlo::preview
