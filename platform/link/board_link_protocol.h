#pragma once
// Messages of the virtual board link: a 16-byte little-endian header and a
// payload, over a stream connection per board (platform/link/link_socket.h).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace varlo::link {

enum Op : uint8_t {
  kDescribe = 1,
  kOpen = 2,
  kWrite = 3,
  kRead = 4,
  kControl = 5,
  kAbort = 6,
  // Operations of the virtual board (varlo-boardsim) for tests: see docs/virtual-board.md.
  kSimSetReady = 128,      // payload: 1 byte, the ready byte
  kSimSetPipes = 129,      // payload: pipes text as in DESCRIBE
  kSimRefuseOpen = 130,    // payload: 1 byte, 1 refuses OPEN with EBUSY
  kSimQueueAnswer = 131,   // payload: packets (u16 LE length, bytes), the next answer on a pipe
  kSimFailPipe = 132,      // endpoint: pipe; payload: 1 byte, 1 fails its transfers with EPIPE
  kSimDisconnect = 133,    // drops every connection that holds the board open
  kSimQueueData = 134,     // endpoint: IN pipe; payload: packets, queued at once
};

constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMaxPayload = 64u << 20;

struct Header {
  uint32_t tag = 0;
  uint8_t op = 0;
  uint8_t endpoint = 0;
  uint32_t status = 0;
  uint32_t length = 0;
};

inline void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline uint32_t getLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void encodeHeader(const Header& h, uint8_t out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  putLe32(out, h.tag);
  out[4] = h.op;
  out[5] = h.endpoint;
  putLe32(out + 8, h.status);
  putLe32(out + 12, h.length);
}

inline Header decodeHeader(const uint8_t in[kHeaderSize]) {
  return Header{getLe32(in), in[4], in[5], getLe32(in + 8), getLe32(in + 12)};
}

// 1 to 32 characters of A-Z a-z 0-9 _ -.
bool validSerial(std::string_view serial);

}  // namespace varlo::link
