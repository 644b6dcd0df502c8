/*
 * Builds the board's Windows-style identity texts from its ids and takes them apart again. An
 * instance id is turned into an interface path by lower-casing it and turning '\' into '#'.
 * interfacePathKey reads the segment after "vid_…&pid_…" back out of a path of that form.
 */
#include "platform/usb/board_identity.h"

#include <cstdio>

#include "platform/text.h"

namespace varlo::platform {

std::u16string instanceIdPrefix(uint16_t vid, uint16_t pid) {
  char ids[32];
  // With vid 0x0525 and pid 0x0021 this writes "USB\VID_0525&PID_0021\", which is 22 characters
  // and fits the buffer with its terminator.
  std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", vid, pid);
  return toUtf16(ids);
}

std::u16string interfacePathOf(std::u16string_view instanceId) {
  std::u16string key = asciiLower(instanceId);
  for (auto& c : key)
    if (c == u'\\') c = u'#';
  return u"\\\\?\\" + key + u"#" + kBoardInterfaceClass;
}

std::u16string interfacePathKey(std::u16string_view path) {
  const std::u16string_view head = kInterfacePathHead;
  // The comparison is case-sensitive, so only lower-case paths like those built above yield a key.
  if (path.substr(0, head.size()) != head) return {};
  size_t a = path.find(u'#', head.size());
  // a is the '#' that follows "vid_…&pid_…", and b is the next '#'. A path with fewer '#' gives an
  // empty key.
  size_t b = a == std::u16string_view::npos ? a : path.find(u'#', a + 1);
  if (b == std::u16string_view::npos) return {};
  return std::u16string(path.substr(a + 1, b - a - 1));
}

}  // namespace varlo::platform
