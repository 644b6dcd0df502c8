#include "host/commands/session.h"

#include "platform/programs/terminal.h"

namespace varlo::host {
namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

Session::~Session() {
  if (opened_) CloseUsbDevice(board_);
  freeVarlosInfoListQueue();
}

bool Session::showsProgress() const {
  return verbosity_ == Verbosity::verbose ||
         (verbosity_ == Verbosity::normal && platform::isTerminal(stderr));
}

int Session::findChoice() const {
  for (int i = 0; i < count_; ++i) {
    const VarloWideChar* location = nullptr;
    if (!getVarloBoardInfo(i, &location)) continue;
    const char* serial = getVarloBoardSerial(i);
    if (!choice_.serial.empty() && (!serial || choice_.serial != serial)) continue;
    // Locations are kept lower-case; one typed as a tool shows it matches too.
    if (!choice_.location.empty() && lowerAscii(choice_.location) != utf8(location)) continue;
    return i;
  }
  return -1;
}

bool Session::discover() {
  if (discovered_) return count_ > 0;
  count_ = lookingViewableVarlos(), discovered_ = true;
  if (!choice_.serial.empty() || !choice_.location.empty()) board_ = findChoice();
  return count_ > 0;
}

bool Session::open(bool report) {
  if (opened_) return true;
  discover();
  if (board_ < 0) {
    printError("no board with " +
               (choice_.serial.empty() ? "location " + choice_.location : "serial " + choice_.serial) + " among the " +
               std::to_string(count_) + " found (varlo boards lists them)");
    return false;
  }
  if (count_ == 0) {
    printError("no board found (is it plugged in, or a virtual board started with varlo-boardsim?)");
    return false;
  }
  if (board_ >= count_) {
    printError("no board " + std::to_string(board_) + ": " + std::to_string(count_) + " found (varlo boards lists them)");
    return false;
  }
  const int result = bInitUsbDevice(board_, nullptr);
  const VarloBoardInfo* info = getVarloBoardInfo(board_, nullptr);
  if (report || result < 0)
    std::printf("open board %d of %d: result %d, state %s\n", board_, count_, result,
                info ? linkStateName(info->linkState) : "-");
  // A board open but not ready is open all the same, and is closed at the end.
  opened_ = result >= 0 || result == VARLO_OPEN_NOT_READY;
  if (result < 0) {
    std::string why = openFailureText(board_);
    printError("cannot open board " + std::to_string(board_) + ": " + (why.empty() ? openResultName(result) : why) +
               " (result " + std::to_string(result) + ")");
  }
  return result >= 0;
}

std::string utf8(const VarloWideChar* text) {
  std::string out;
  for (; text && *text; ++text) {
    char32_t c = *text;
    if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

const char* linkStateName(int state) {
  switch (state) {
    case VARLO_LINK_CLOSED: return "closed";
    case VARLO_LINK_UNAVAILABLE: return "unavailable";
    case VARLO_LINK_NOT_READY: return "not ready";
    case VARLO_LINK_READY: return "ready";
    case VARLO_LINK_REMOVED: return "removed";
    default: return "unknown";
  }
}

const char* openResultName(int result) {
  switch (result) {
    case VARLO_OPEN_FAILED: return "VARLO_OPEN_FAILED, the board cannot be opened";
    case VARLO_OPEN_BAD_PIPES: return "VARLO_OPEN_BAD_PIPES, its pipes are not those of a board";
    case VARLO_OPEN_BAD_BOARD_INDEX: return "VARLO_OPEN_BAD_BOARD_INDEX, no board at that index";
    case VARLO_OPEN_UNAVAILABLE: return "VARLO_OPEN_UNAVAILABLE, the board could not be opened when it was found";
    case VARLO_OPEN_NOT_READY: return "VARLO_OPEN_NOT_READY, open but the board is not ready";
    default: return result >= 0 ? "open" : "unknown result";
  }
}

std::string openFailureText(int board) {
  switch (getVarloBoardOpenFailure(board)) {
    case VARLO_OPEN_FAILURE_IN_USE: return "in use by another program";
    case VARLO_OPEN_FAILURE_NO_ACCESS: return "no access right to the device (see the udev rule in the package)";
    case VARLO_OPEN_FAILURE_GONE: return "the board is no longer there";
    case VARLO_OPEN_FAILURE_OTHER: return "the device cannot be opened";
    default: return {};
  }
}

void printError(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "varlo: %s\n", text.c_str());
}

}  // namespace varlo::host
