// PNG output where libspng is not at hand (the Windows build: Debian has no
// libspng for MinGW): the preview is refused with its reason.
#include "host/preview/frame_preview.h"

namespace varlo::preview {

WriteResult writePng(const std::filesystem::path& path, const RgbImage&) {
  return {"cannot write PNG " + path.string() + ": PNG previews are not built into this program"};
}

}  // namespace varlo::preview
