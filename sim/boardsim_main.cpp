// varlo-boardsim: plays one or more Varlo H6W2 boards on the virtual board
// link until SIGINT or SIGTERM (Ctrl-C on Windows), then removes its board
// entries. With --control it takes commands on standard input to plug boards
// in and pull them out.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "platform/link/link_listener.h"
#include "platform/locations.h"
#include "platform/programs/host_interrupt.h"
#include "sim/board_server.h"
#include "sim/picture_field.h"

namespace {

// Where boards listen and what ends the program differ between the systems:
// Unix sockets and signals here, loopback TCP and Ctrl-C on Windows.
void usage(FILE* out) {
  std::fputs("usage: varlo-boardsim [--dir DIR] [--tcp] [--not-ready] [--picture-rate BYTES_PER_S]\n"
             "                      [--picture-latency MICROSECONDS] [--field FIELD [--noise SD]\n"
             "                      [--hot X,Y[;X,Y...]] [--dead X,Y[;X,Y...]]] [--control] SERIAL[:LOCATION]...\n"
             "Plays one board per SERIAL (1-32 of A-Z a-z 0-9 _ -) with its USB location text\n"
             "(default: the first \"port_#000N.hub_#0001\" that no board in DIR is at), on\n",
             out);
  // Only the text about where boards listen and what --tcp does differs between systems; the text
  // before and after is shared.
  if (varlo::platform::kUnixSocketLinks)
    std::fputs("DIR/SERIAL.sock. DIR defaults to\n"
               "$VARLO_BOARD_DIR, else $XDG_RUNTIME_DIR/varlo-boards, else /tmp/varlo-boards-UID.\n"
               "  --tcp              listen on 127.0.0.1 instead, each board at a port that the\n"
               "                     file DIR/SERIAL.tcp holds (for Windows programs under Wine)\n",
               out);
  else
    std::fputs("127.0.0.1 at a port that the file DIR\\SERIAL.tcp holds. DIR defaults to\n"
               "%VARLO_BOARD_DIR%, else %LOCALAPPDATA%\\varlo-boards.\n"
               "  --tcp              (boards always listen on 127.0.0.1 here)\n",
               out);
  std::fputs("  --not-ready        boards report a nonzero ready byte (not ready)\n"
             "  --picture-rate     bytes per second on the picture pipe (0: unlimited)\n"
             "  --picture-latency  turnaround of each picture transfer in microseconds\n"
             "  --field FIELD      boards send a field instead of their colour bars, in a Bayer\n"
             "                     FORMAT (a step in another FORMAT gets no picture), no trailer:\n"
             "                       flat:LEVEL            LEVEL x the white level (0 to 1)\n"
             "                       dark                  level 0\n"
             "                       uneven:LEVEL:FALLOFF  LEVEL at the centre, falling by the\n"
             "                                             fraction FALLOFF at the corners\n"
             "                       bars                  the colour bars (the default)\n"
             "  --noise SD         Gaussian noise of the field, SD in code values (seeded by\n"
             "                     the frame counter)\n"
             "  --hot X,Y[;X,Y...] pixels of the field at the white level (may be repeated)\n"
             "  --dead X,Y[;X,Y...] pixels of the field at 0 (may be repeated)\n"
             "  --control          read commands from standard input, one a line:\n"
             "                       add SERIAL[:LOCATION]   plug a board in\n"
             "                       remove SERIAL           pull a board out\n"
             "                       field SERIAL SOURCE     the board's picture from now on:\n"
             "                         bars, or FIELD [noise:SD] [hot:X,Y;...] [dead:X,Y;...]\n"
             "                     each answered by one line, \"ok ...\" or \"error ...\"\n",
             out);
  std::fputs(varlo::platform::kUnixSocketLinks
                 ? "Prints \"ready\" once every board listens; ends on SIGINT or SIGTERM.\n"
                 : "Prints \"ready\" once every board listens; ends on Ctrl-C.\n",
             out);
}

// A decimal number that fits 32 bits, or none.
bool parseCount(const char* text, uint32_t& value) {
  // errno must be cleared first, because strtoull only sets it on a range error and never resets
  // it.
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // A leading '-' is refused because strtoull would negate and wrap it; end == text catches an
  // empty text and *end any trailing character. "4294967296" fails the range test.
  if (errno || end == text || *end || text[0] == '-' || n > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

// SERIAL[:LOCATION]; without a location, the location stays empty for
// freeLocation() to fill.
varlo::sim::BoardIdentity identityOf(const std::string& arg) {
  // Splits at the first colon only, so "AB12:port_#0002.hub_#0001" gives serial "AB12" and the
  // rest as location; "AB12:" leaves an empty location as well.
  size_t colon = arg.find(':');
  varlo::sim::BoardIdentity id;
  id.serial = arg.substr(0, colon);
  if (colon != std::string::npos) id.location = arg.substr(colon + 1);
  return id;
}

// The locations that freeLocation() must avoid; the map keeps a removed board's entry, so no new
// board takes the port it returns to.
std::vector<std::string> valuesOf(const std::map<std::string, std::string>& locations) {
  std::vector<std::string> out;
  for (const auto& [serial, location] : locations) out.push_back(location);
  return out;
}

// Settings that every board of the process starts with.
struct BoardSettings {
  // rate 0 means unlimited; latency is in microseconds.
  bool notReady = false;
  uint32_t rate = 0, latency = 0;
  std::optional<varlo::sim::PictureField> field;
};

void applySettings(varlo::sim::BoardModel& model, const BoardSettings& settings) {
  // Only a nonzero ready byte is set, so without --not-ready the model keeps its own.
  if (settings.notReady) model.setReadyByte(1);
  // Set on every board even when both are 0, which leaves the link unlimited with no turnaround.
  model.setPictureLink(settings.rate, std::chrono::microseconds(settings.latency));
  // Without a field the model keeps its colour bars.
  if (settings.field) model.setPictureField(settings.field);
}

// One control command; the answer line.
// A board added again without a location comes back at the port it left.
std::string control(varlo::sim::BoardServer& server, const std::string& line,
                    std::map<std::string, std::string>& locations, const BoardSettings& settings) {
  // The verb ends at the first space and the rest, spaces and all, is the argument; "add" with
  // nothing after it falls through to the unknown-command answer.
  size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string arg = space == std::string::npos ? std::string{} : line.substr(space + 1);
  if (verb == "add" && !arg.empty()) {
    varlo::sim::BoardIdentity id = identityOf(arg);
    // Held until return, error or not, so the location is chosen and the board placed there before
    // another process can choose.
    const varlo::platform::FileLock claim = server.claimLocations();
    if (id.location.empty())
      id.location = locations.count(id.serial) ? locations[id.serial] : server.freeLocation(valuesOf(locations));
    try {
      applySettings(server.addBoard(id), settings);
    } catch (const std::exception& e) {
      return std::string("error ") + e.what();
    }
    // Recorded only once addBoard has succeeded, so a failed add reserves nothing.
    locations[id.serial] = id.location;
    return "ok added " + id.serial + " at \"" + id.location + "\"";
  }
  if (verb == "remove" && !arg.empty()) {
    // An empty entry means no board of that serial runs; its location stays in the map for a later
    // add.
    if (server.entryOf(arg).empty()) return "error no board " + arg;
    server.removeBoard(arg);
    return "ok removed " + arg;
  }
  if (verb == "field" && !arg.empty()) {
    const size_t end = arg.find(' ');
    const std::string serial = arg.substr(0, end);
    // With no source text an empty view is parsed, and whether that is accepted is up to
    // parsePictureSource.
    const varlo::sim::PictureSourceChoice choice =
        varlo::sim::parsePictureSource(end == std::string::npos ? std::string_view{} : std::string_view(arg).substr(end + 1));
    varlo::sim::BoardModel* model = server.boardOf(serial);
    // An unknown board is reported before a bad source text.
    if (!model) return "error no board " + serial;
    if (!choice.ok()) return "error " + choice.error;
    model->setPictureField(choice.field);
    return "ok field " + serial + " " + varlo::sim::pictureSourceText(choice.field);
  }
  return "error unknown command: " + line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = varlo::platform::boardDirectory().string();
  // Without Unix sockets the boards always listen on TCP, whether or not --tcp is given.
  bool withControl = false, tcp = !varlo::platform::kUnixSocketLinks;
  BoardSettings settings;
  varlo::sim::PictureField field;
  // sourceGiven catches a second --field, fieldGiven means a field other than the bars, fieldParts
  // means --noise, --hot or --dead came; all parts go into one field, so their order on the
  // command line does not matter.
  bool sourceGiven = false, fieldGiven = false, fieldParts = false;
  std::vector<varlo::sim::BoardIdentity> boards;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--tcp") {
      tcp = true;
    } else if (arg == "--not-ready") {
      settings.notReady = true;
    } else if (arg == "--control") {
      withControl = true;
    } else if ((arg == "--picture-rate" || arg == "--picture-latency") && i + 1 < argc) {
      // The option name chooses which setting the number goes into.
      if (!parseCount(argv[++i], arg == "--picture-rate" ? settings.rate : settings.latency)) {
        usage(stderr);
        return 2;
      }
    } else if ((arg == "--field" || arg == "--noise" || arg == "--hot" || arg == "--dead") && i + 1 < argc) {
      const std::string value = argv[++i];
      std::string error;
      if (arg == "--field") {
        // std::exchange returns the old value, so only the second --field sees true.
        if (std::exchange(sourceGiven, true)) error = "given twice";
        else if (value != "bars") error = varlo::sim::parseFieldKind(value, field);
        // "--field bars" leaves fieldGiven false, so settings.field stays empty and the boards
        // keep their own bars.
        fieldGiven = value != "bars";
      } else {
        fieldParts = true;
        error = arg == "--noise" ? varlo::sim::parseFieldNoise(value, field.noise)
              : varlo::sim::parsePixelSites(value, arg == "--hot" ? field.hot : field.dead);
      }
      if (!error.empty()) {
        std::fprintf(stderr, "varlo-boardsim: %s: %s\n", arg.c_str(), error.c_str());
        return 2;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      usage(stderr);
      return 2;
    } else {
      boards.push_back(identityOf(arg));
    }
  }
  // With neither boards nor --control there is nothing to play.
  if (boards.empty() && !withControl) {
    usage(stderr);
    return 2;
  }
  // Field parts without a field, including after "--field bars", would have nothing to apply to.
  if (fieldParts && !fieldGiven) {
    std::fprintf(stderr, "varlo-boardsim: --noise, --hot and --dead need a field: --field flat:LEVEL, dark or "
                         "uneven:LEVEL:FALLOFF\n");
    return 2;
  }
  if (fieldGiven) settings.field = field;

  // Interrupts are taken by the waits below, never by the server's threads.
  varlo::platform::holdInterrupts();
  varlo::platform::ignoreBrokenPipes();

  try {
    // A throw from the constructor or any addBoard below ends the program with status 1.
    varlo::sim::BoardServer server(dir, tcp ? varlo::sim::Transport::LoopbackTcp : varlo::sim::Transport::UnixSocket);
    {
      // Locations are chosen and the boards listen under one claim, so that
      // processes started together place their boards apart.
      const varlo::platform::FileLock claim = server.claimLocations();
      // Locations given on the command line are reserved first, so in "A B:port_#0001.hub_#0001"
      // board A gets port_#0002 rather than the one B names later.
      std::vector<std::string> taken;
      for (const auto& id : boards)
        if (!id.location.empty()) taken.push_back(id.location);
      for (auto& id : boards) {
        // Each chosen location joins the reserved list, so two boards without locations never get
        // the same one.
        if (id.location.empty()) taken.push_back(id.location = server.freeLocation(taken));
        applySettings(server.addBoard(id), settings);
        std::printf("board %s at \"%s\" on %s\n", id.serial.c_str(), id.location.c_str(),
                    server.entryOf(id.serial).string().c_str());
      }
    }
    // Printed only after the claim is released and every board listens; the flush makes it visible
    // at once when stdout is a pipe.
    std::printf("ready\n");
    std::fflush(stdout);
    if (!withControl) {
      varlo::platform::waitForInterrupt();
    } else {
      varlo::platform::InputUntilInterrupt input;
      // Starts with the startup boards, so one removed and added again without a location comes
      // back at its port.
      std::map<std::string, std::string> locations;
      for (const auto& id : boards) locations[id.serial] = id.location;
      std::string pending;
      for (;;) {
        char chunk[512];
        const long n = input.read(chunk, sizeof chunk);
        // A negative count ends the command loop and goes straight on to stop().
        if (n < 0) break;
        if (n == 0) {
          varlo::platform::waitForInterrupt();  // end of commands: play on until a signal
          break;
        }
        // Reads may end mid-line: after "add A\nrem" the add is handled and "rem" waits for the
        // rest of its line.
        pending.append(chunk, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          // Takes off the carriage return of CRLF input, so such lines still match the verbs.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.empty()) continue;
          // One answer line per command, flushed so that a reader waiting for it gets it at once.
          std::printf("%s\n", control(server, line, locations, settings).c_str());
          std::fflush(stdout);
        }
      }
    }
    // Reached after the wait or the command loop ends; removes the board entries before a normal
    // exit.
    server.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varlo-boardsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
