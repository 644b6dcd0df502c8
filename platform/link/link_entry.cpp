// Reading a board directory's TCP entry: the same on every system.
#include <fstream>
#include <string>

#include "platform/link/link_socket.h"

namespace varlo::platform {

uint16_t readTcpPortEntry(const std::filesystem::path& entry) {
  std::ifstream in(entry, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || line.size() > 5) return 0;
  unsigned port = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + unsigned(c - '0');
  }
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace varlo::platform
