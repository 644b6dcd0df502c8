// PNG output of a preview image: checked, encoded (png_encoder.h) and
// written whole or not at all.
#include <cstdio>

#include "host/stream_output.h"
#include "host/preview/frame_preview.h"
#include "host/preview/png_encoder.h"

namespace varlo::preview {

namespace fs = std::filesystem;

// Checks the path and the image before any file is opened, so a refused image leaves the target as
// it was.
WriteResult writePng(const fs::path& path, const RgbImage& image) {
  const std::string where = "cannot write PNG " + path.string() + ": ";
  if (path.empty() || !path.has_filename()) return {where + "not a file name"};
  // The image must hold exactly width * height * 3 bytes (a 4x2 image needs 24). The product is
  // computed in std::size_t rather than in the width's own type.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 3)
    return {where + "image of " + std::to_string(image.width) + "x" +
            std::to_string(image.height) + " has " + std::to_string(image.pixels.size()) +
            " bytes"};
  const host::OutputResult written =
      host::writeOutputThroughStream(path, [&image](std::FILE* stream) { return encodePng(stream, image); });
  // The path prefix comes before the encoder's or the system's reason.
  if (!written.ok()) return {where + written.error};
  return {};
}

}  // namespace varlo::preview
