#pragma once
// The command line of varlo-view, read before any window exists (so that
// --help and mistakes need no display).
#include <string>
#include <vector>

namespace varlo::viewer {

struct ViewerOptions {
  int board = -1;          // --board N; -1: none named
  std::string serial;      // --serial S: the board with this serial
  std::string location;    // --location L: the board at this USB location (any case)
  std::string load;        // --load DIR (a step directory file)
  std::string run;         // --run NAME (display name or file name)
  bool live = false;       // --live
  bool fullscreen = false; // --fullscreen
  bool histogram = false;  // --histogram: show the live histogram from the start
  double benchSeconds = 0; // --bench SECONDS: measure the live view, print, quit
  bool quit = false;       // --quit: quit once the start-up is done
  bool help = false;

  // Whether the board is named by serial or location (chosen once the
  // boards are found; board indexes follow the order they are listed in).
  bool byIdentity() const { return !serial.empty() || !location.empty(); }
  // The board to open at start: --board, else 0 when a load, run or live
  // view is asked for or a serial or location names the board (which one
  // is chosen at start), else none.
  int boardToOpen() const {
    return board >= 0 ? board : (byIdentity() || !load.empty() || !run.empty() || live) ? 0 : -1;
  }
};

struct ParsedOptions {
  ViewerOptions options;
  std::string error;  // empty when the command line is good
};

ParsedOptions parseViewerOptions(const std::vector<std::string>& args);

// The text of --help.
const char* viewerUsage();

}  // namespace varlo::viewer
