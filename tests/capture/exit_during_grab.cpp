// A host that ends its process while another of its threads is inside a
// grab, and a third waits for hot-plug news: the exit must free nothing
// those calls still use (the run under AddressSanitizer tells). Started by
// ctest with a fresh folder; exits 0 when the exit itself went well.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "platform/locations.h"
#include "sim/board_server.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "exit_during_grab: %s\n", what);
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: exit_during_grab FOLDER");
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  varlo::platform::setBoardDirectory(folder / "boards");
  varlo::platform::setConfigDirectory(folder);
  // The board plays on in this process until it ends, as a board would.
  auto* server = new varlo::sim::BoardServer(folder / "boards");
  varlo::sim::BoardModel& board = server->addBoard({"EXIT1", "Port_#0001.Hub_#0001"});

  if (lookingViewableVarlos() != 1 || bInitUsbDevice(0, nullptr) != 0) fail("the board does not open");
  std::ofstream(folder / "steps.cfg") << "[Varlo test steps Configure]\nstream.txt\n";
  std::ofstream(folder / "stream.txt") << "[SETTING]\nI2C_ADDR = 0x20\nPIC_WIDTH = 1280\nPIC_HEIGHT = 960\n"
                                          "FORMAT = 5\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n";
  if (LoadRegisterFiles(0, (folder / "steps.cfg").string().c_str(), nullptr, 0) != 0) fail("the load failed");
  if (RunTestStepFile(0, "stream.txt", 0) != 1) fail("the step does not start");
  VarloRunStepState state{};
  if (getRunStepstate(0, &state) != 1) fail("no step state");
  // About half a second a picture: the exit comes while one flows.
  board.setPictureLink(5'000'000, std::chrono::microseconds(0));

  std::thread([] {
    std::vector<uint8_t> picture(1280 * 960 * 2);
    for (;;) {
      if (GrabImageRequest(0, 0, 0, 0, 0) != 1) return;
      uint8_t status = 0;
      getPicture2Buffer(0, picture.data(), uint32_t(picture.size()), &status);
    }
  }).detach();
  if (InitMipiUsbNotifyWin(nullptr, 1) != 1) fail("no hot-plug watch");
  std::thread([] {
    VarloNotifyMessage message{};
    for (;;) WaitMipiUsbNotifyMessage(&message, 1000);
  }).detach();

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::exit(0);
}
