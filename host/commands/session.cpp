#include "host/commands/session.h"

#include <cstdio>

namespace varlo::host {

Session::~Session() {
  if (opened_) CloseUsbDevice(board_);
  freeVarlosInfoListQueue();
}

bool Session::discover() {
  if (!discovered_) count_ = lookingViewableVarlos(), discovered_ = true;
  return count_ > 0;
}

bool Session::open(bool report) {
  if (opened_) return true;
  discover();
  const int result = bInitUsbDevice(board_, nullptr);
  const VarloBoardInfo* info = getVarloBoardInfo(board_, nullptr);
  if (report || result < 0)
    std::printf("open board %d of %d: result %d, state %s\n", board_, count_, result,
                info ? linkStateName(info->linkState) : "-");
  // A board open but not ready is open all the same, and is closed at the end.
  opened_ = result >= 0 || result == VARLO_OPEN_NOT_READY;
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

}  // namespace varlo::host
