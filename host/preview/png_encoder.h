#pragma once
// The PNG encoders behind writePng(): libspng where it is at hand, zlib
// alone otherwise (the Windows build: Debian has zlib but no libspng for
// MinGW). Both write 8-bit RGB with the Sub filter and fast compression.
#include <cstdio>
#include <string>

#include "host/preview/frame_preview.h"

namespace varlo::preview {

// Encodes the image onto the stream; an error text, empty when done. The
// image has width x height x 3 bytes, both sides above 0.
std::string encodePng(std::FILE* stream, const RgbImage& image);
// The same through zlib alone.
std::string encodePngWithZlib(std::FILE* stream, const RgbImage& image);

}  // namespace varlo::preview
