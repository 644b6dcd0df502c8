// A host that ends its process while other threads of it are inside grabs
// on three boards, and one more waits for hot-plug news: the exit must free nothing
// those calls still use (the run under AddressSanitizer tells). Started by
// ctest with a fresh folder; exits 0 when the exit itself went well.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
  // The boards play on in this process until it ends, as boards would.
  auto* server = new varlo::sim::BoardServer(folder / "boards");
  constexpr int kBoards = 3;
  std::vector<varlo::sim::BoardModel*> boards;
  for (int i = 0; i < kBoards; ++i)
    boards.push_back(&server->addBoard({"EXIT" + std::to_string(i), "Port_#000" + std::to_string(i + 1) + ".Hub_#0001"}));
  if (lookingViewableVarlos() != kBoards) fail("the boards are not found");
  std::ofstream(folder / "steps.cfg") << "[Varlo test steps Configure]\nstream.txt\n";
  std::ofstream(folder / "stream.txt") << "[SETTING]\nI2C_ADDR = 0x20\nPIC_WIDTH = 1280\nPIC_HEIGHT = 960\n"
                                          "FORMAT = 5\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n";
  for (int board = 0; board < kBoards; ++board) {
    if (bInitUsbDevice(board, nullptr) != board) fail("a board does not open");
    if (LoadRegisterFiles(board, (folder / "steps.cfg").string().c_str(), nullptr, 0) != 0) fail("the load failed");
    if (RunTestStepFile(board, "stream.txt", 0) != 1) fail("the step does not start");
    VarloRunStepState state{};
    if (getRunStepstate(board, &state) != 1) fail("no step state");
    // About half a second a picture: the exit comes while pictures flow.
    boards[size_t(board)]->setPictureLink(5'000'000, std::chrono::microseconds(0));
    std::thread([board] {
      std::vector<uint8_t> picture(1280 * 960 * 2);
      for (;;) {
        if (GrabImageRequest(board, 0, 0, 0, 0) != 1) return;
        uint8_t status = 0;
        getPicture2Buffer(board, picture.data(), uint32_t(picture.size()), &status);
      }
    }).detach();
  }
  if (InitMipiUsbNotifyWin(nullptr, 1) != 1) fail("no hot-plug watch");
  std::thread([] {
    VarloNotifyMessage message{};
    for (;;) WaitMipiUsbNotifyMessage(&message, 1000);
  }).detach();

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::exit(0);
}
