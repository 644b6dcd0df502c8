// varlo: a command-line host of the Varlo H6W2 library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VarloH6W2DllWinXP.h"

namespace {

std::string utf8(const char16_t* text) {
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

void usage(FILE* out) {
  std::fprintf(out,
               "usage: varlo COMMAND\n"
               "  boards        list the boards: index, port number, location, link state\n"
               "  open INDEX    open a board, show its state, close it again\n");
}

int listBoards() {
  int count = lookingViewableVarlos();
  std::printf("%d board%s\n", count, count == 1 ? "" : "s");
  if (count > 0) std::printf("%-6s %-5s %-12s %s\n", "index", "port", "state", "location");
  for (int i = 0; i < count; ++i) {
    const char16_t* location = nullptr;
    const VarloBoardInfo* info = getVarloBoardInfo(i, &location);
    if (!info) continue;
    std::printf("%-6d %-5d %-12s %s\n", i, info->portNumber, linkStateName(info->linkState), utf8(location).c_str());
  }
  freeVarlosInfoListQueue();
  return 0;
}

bool parseIndex(const char* text, int& index) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 1000000) return false;
  index = static_cast<int>(value);
  return true;
}

int openBoard(const char* indexText) {
  int index = 0;
  if (!parseIndex(indexText, index)) {
    std::fprintf(stderr, "varlo: bad board index '%s'\n", indexText);
    return 2;
  }
  int count = lookingViewableVarlos();
  int opened = -1;
  int result = bInitUsbDevice(index, &opened);
  const VarloBoardInfo* info = getVarloBoardInfo(index, nullptr);
  std::printf("open board %d of %d: result %d, state %s\n", index, count, result,
              info ? linkStateName(info->linkState) : "-");
  CloseUsbDevice(index);
  info = getVarloBoardInfo(index, nullptr);
  std::printf("closed board %d: state %s\n", index, info ? linkStateName(info->linkState) : "-");
  freeVarlosInfoListQueue();
  return result >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  std::string command = argv[1];
  if (command == "boards" && argc == 2) return listBoards();
  if (command == "open" && argc == 3) return openBoard(argv[2]);
  if (command == "--help" || command == "-h" || command == "help") {
    usage(stdout);
    return 0;
  }
  usage(stderr);
  return 2;
}
