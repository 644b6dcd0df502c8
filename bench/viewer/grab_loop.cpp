// The plainest continuous grab on the public interface, for comparison
// with varlo grab and varlo-view: board 0, the step directory loaded, the
// step run, then FRAMES grabs into one buffer.
//   grab_loop DIRECTORY_FILE STEP FRAMES
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "VarloH6W2DllWinXP.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: grab_loop DIRECTORY_FILE STEP FRAMES\n");
    return 2;
  }
  const int frames = std::atoi(argv[3]);
  int32_t size[2] = {0, 0}, format[2] = {0, 0};
  if (lookingViewableVarlos() < 1 || bInitUsbDevice(0, nullptr) < 0 || LoadRegisterFiles(0, argv[1], nullptr, 0) != 0 ||
      RunStepByAliasName(0, argv[2], 0) != 1 || getAliasNamePicFrameSizInfo(0, argv[2], size) != 0 ||
      getStepIdPicFormatInfo(0, getRunStepIdFromDownloadAliasList(0, argv[2]), format) != 0 || frames < 1) {
    std::fprintf(stderr, "grab_loop: no board 0, or the step cannot be loaded and run\n");
    return 1;
  }
  VarloRunStepState state;
  getRunStepstate(0, &state);
  const size_t bytes = size_t(size[0]) * size_t(size[1]) * size_t(format[1]);
  std::vector<uint8_t> buffer(bytes + 16384);
  int whole = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < frames; ++n) {
    uint8_t status = 0xFF;
    if (GrabImageRequest(0, 0, 0, 0, 0) == 1 &&
        getPicture2Buffer(0, buffer.data(), uint32_t(buffer.size()), &status) == int(bytes) && status == 0)
      ++whole;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("frames %d of %d, %.2f frames/s\n", whole, frames, whole / seconds);
  CloseUsbDevice(0);
  freeVarlosInfoListQueue();
  return whole == frames ? 0 : 1;
}
