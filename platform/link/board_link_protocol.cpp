/*
 * Checks a serial's length first, then each character, stopping at the first one outside the
 * allowed set.
 */
#include "platform/link/board_link_protocol.h"

namespace varlo::link {

bool validSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > 32) return false;
  for (char c : serial) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace varlo::link
