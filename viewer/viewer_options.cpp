/*
 * Turns the command line (without the program name) into ViewerOptions, and gives the --help text.
 * Arguments are read left to right; the first bad one stops the parse and returns the options read
 * so far with the error text set. Flags that take a value use the next argument. A flag given
 * twice keeps its last value. The check that a board is named only once runs after the loop, so it
 * applies whatever the order of the flags.
 */
#include "viewer/viewer_options.h"

#include <cerrno>
#include <cstdlib>

namespace varlo::viewer {

const char* viewerUsage() {
  return "usage: varlo-view [--board N | --serial S | --location L] [--load DIR] [--run NAME] [--live]\n"
         "                  [--fullscreen] [--histogram] [--bench SECONDS] [--quit]\n"
         "Live viewer of the Varlo H6W2: boards, steps, live picture, sensor registers.\n"
         "  --board N          open board N at start (0 when --load, --run or --live is given);\n"
         "                     indexes follow the order boards are listed in\n"
         "  --serial S         open the board with serial S (stable across sessions and re-plugs)\n"
         "  --location L       open the board at USB location L\n"
         "  --load DIR         load the step directory file DIR into the board\n"
         "  --run NAME         run the step NAME (display name or file name) after loading, or of the\n"
         "                     board's last load when nothing is loaded\n"
         "  --live             start the live view of the step's picture\n"
         "  --fullscreen       show the window full screen\n"
         "  --histogram        show the histogram of the raw values from the start\n"
         "  --bench SECONDS    measure the live view for SECONDS, print the figures and quit\n"
         "  --quit             quit once the start-up asked for is done (status 1 when it failed)\n"
         "  --help             show this text\n";
}

ParsedOptions parseViewerOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  ViewerOptions& o = parsed.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the argument after the flag and steps past it; a missing or empty next argument is an
    // error, so `--load ""` fails just as `--load` at the end does.
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        parsed.error = "'" + arg + "' needs an argument";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--live") {
      o.live = true;
    } else if (arg == "--quit") {
      o.quit = true;
    } else if (arg == "--fullscreen") {
      o.fullscreen = true;
    } else if (arg == "--histogram") {
      o.histogram = true;
    } else if (arg == "--load") {
      if (!value(o.load)) return parsed;
    } else if (arg == "--run") {
      if (!value(o.run)) return parsed;
    } else if (arg == "--board") {
      if (!value(text)) return parsed;
      char* end = nullptr;
      errno = 0;
      // Base 10, and the whole text must be a number: "3x" leaves `end` at 'x' and is refused. So
      // are negatives, values over 1000000 and overflow, which sets errno. Empty text cannot reach
      // here because `value` refuses it.
      const long n = std::strtol(text.c_str(), &end, 10);
      if (errno || *end || n < 0 || n > 1000000) {
        parsed.error = "bad board number '" + text + "'";
        return parsed;
      }
      o.board = int(n);
    } else if (arg == "--serial" || arg == "--location") {
      // One branch serves both flags; the flag picks which field gets the value.
      if (!value(arg == "--serial" ? o.serial : o.location)) return parsed;
    } else if (arg == "--bench") {
      if (!value(text)) return parsed;
      char* end = nullptr;
      errno = 0;
      const double seconds = std::strtod(text.c_str(), &end);
      // `!(seconds > 0)` refuses zero, negatives and NaN alike, so the accepted range is (0,
      // 3600]; "0.5" passes, "0" and "1e9" do not.
      if (errno || *end || !(seconds > 0) || seconds > 3600) {
        parsed.error = "bad number of seconds '" + text + "'";
        return parsed;
      }
      o.benchSeconds = seconds;
      // Measuring needs the live view, so --bench turns it on by itself.
      o.live = true;
    } else {
      parsed.error = "unknown argument '" + arg + "'";
      return parsed;
    }
  }
  // A board index and a serial or location would name the board twice; `parsed.options` stays
  // filled, but the caller treats the error as fatal.
  if (o.board >= 0 && o.byIdentity())
    parsed.error = "'--board' and '--serial' or '--location' name the board twice; give one";
  return parsed;
}

}  // namespace varlo::viewer
