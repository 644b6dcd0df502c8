// A build without libtiff (the Windows build): no DNG files.
#include "pictures/dng_file.h"

namespace varlo::pictures {

bool dngAvailable() { return false; }

DngFile makeDng(const RawPicture&, const DngOptions&) {
  return {{}, "DNG files are not in this build (it has no libtiff)"};
}

std::string writeDng(const RawPicture& picture, const DngOptions& options, const DngSink&) {
  return makeDng(picture, options).error;
}

}  // namespace varlo::pictures
