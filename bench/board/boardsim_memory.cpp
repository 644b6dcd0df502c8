// Memory of a running varlo-boardsim over many stored records: its resident
// size after 1,000 records and after 1,000,000 (the records of repeated
// loads of one 5,000-record step, each answered and its answer read).
//   bench_boardsim_memory [BOARDSIM [RECORDS]]
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/link/board_link_protocol.h"
#include "platform/link/posix/descriptor_io.h"
#include "platform/link/virtual_board_backend.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace link = varlo::link;

// Returns the value on the "VmRSS:" line of /proc/<pid>/status, which the kernel gives in kB; atol
// skips the spaces after the label and stops at " kB". Returns -1 when that file cannot be read or
// has no such line.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Appends one request: a header carrying status 0 and the payload length `n`, then the `n` payload
// bytes. A null payload is allowed only with `n` 0, as the open request sends it.
void appendRequest(Bytes& out, uint32_t tag, uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t n) {
  uint8_t header[link::kHeaderSize];
  link::encodeHeader({tag, op, endpoint, 0, n}, header);
  out.insert(out.end(), header, header + sizeof header);
  out.insert(out.end(), payload, payload + n);
}

// One reply; false when the link ended or the reply is an error.
bool readReply(int fd, Bytes& payload) {
  uint8_t header[link::kHeaderSize];
  if (!link::readAll(fd, header, sizeof header)) return false;
  link::Header h = link::decodeHeader(header);
  // The payload is read even when the reply is an error, so that the next header is read from the
  // right place in the stream.
  payload.resize(h.length);
  return (h.length == 0 || link::readAll(fd, payload.data(), h.length)) && h.status == 0;
}

// The request frame of an action record: step 1, list 0, the given index,
// an I2C write of three bytes.
Bytes storeFrame(uint16_t index) {
  // The index goes in big-endian at bytes 5 and 6, and its low byte again at byte 17.
  const uint8_t record[19] = {0x00, 3, 0x00, 0x01, 0, uint8_t(index >> 8), uint8_t(index), 0, 0, 0, 0,
                              0,    0, 0,    0,    3, 0x30,                uint8_t(index), 0x5A};
  Bytes frame{0x7E, 0xFE, 0x00, sizeof record};
  frame.insert(frame.end(), record, record + sizeof record);
  // The checksum is the low byte of the sum of every byte after the two leading ones.
  unsigned sum = 0;
  for (size_t i = 2; i < frame.size(); ++i) sum += frame[i];
  frame.push_back(uint8_t(sum));
  return frame;
}

// Stores `count` records, a batch of requests per write.
bool storeRecords(int fd, long count, uint32_t& tag) {
  // A batch of 500 records is written as 1,000 requests. All of their replies are read before the
  // next write.
  constexpr long kBatch = 500;
  const uint8_t want[4] = {64, 0, 0, 0};
  Bytes out, reply;
  for (long done = 0; done < count;) {
    const long n = std::min(kBatch, count - done);
    out.clear();
    for (long i = 0; i < n; ++i) {
      // Indexes wrap at 5000. Each call starts again at 0, so the second call of main stores
      // 999,000 records as repeated loads of indexes 0 to 4999.
      Bytes frame = storeFrame(uint16_t((done + i) % 5000));
      appendRequest(out, ++tag, link::kWrite, 0x02, frame.data(), uint32_t(frame.size()));
      appendRequest(out, ++tag, link::kRead, 0x82, want, sizeof want);
    }
    if (!link::writeAll(fd, out.data(), out.size())) return false;
    // There are two replies per record, one for each request. The first failed or error reply
    // stops the store.
    for (long i = 0; i < 2 * n; ++i)
      if (!readReply(fd, reply)) return false;
    done += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string boardsim = argc > 1 ? argv[1] : VARLO_BOARDSIM_PATH;
  // atol gives 0 for a non-numeric argument; then no records are stored and the sizes are still
  // printed.
  const long total = argc > 2 ? std::atol(argv[2]) : 1000000;
  std::string pattern = (std::filesystem::temp_directory_path() / "varlo-memory-XXXXXX").string();
  // mkdtemp fills in the X's of `pattern` in place, so `pattern` then names the directory that is
  // removed at the end.
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = std::filesystem::path(pattern) / "boards";

  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(boardsim.c_str(), boardsim.c_str(), "--dir", dir.c_str(), "MEM", static_cast<char*>(nullptr));
    // Reached only if execl fails.
    _exit(127);
  }
  ::close(out[1]);
  std::string said;
  char c;
  while (said.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;

  int status = 1;
  const int fd = varlo::platform::connectBoardSocket(dir / "MEM.sock");
  uint32_t tag = 0;
  Bytes reply;
  Bytes open;
  appendRequest(open, ++tag, link::kOpen, 0, nullptr, 0);
  if (fd >= 0 && link::writeAll(fd, open.data(), open.size()) && readReply(fd, reply)) {
    const long first = std::min(1000L, total);
    if (storeRecords(fd, first, tag)) {
      const long small = residentKiB(child);
      if (storeRecords(fd, total - first, tag)) {
        const long large = residentKiB(child);
        // Example: a growth of 10,000 KiB over 999,000 records gives 10,000 × 1024 / 999,000 ≈
        // 10.25 bytes per record.
        std::printf("varlo-boardsim resident size: %ld KiB after %ld stored records, %ld KiB after %ld "
                    "(%+ld KiB, %.2f bytes per record)\n",
                    small, first, large, total, large - small,
                    total > first ? double(large - small) * 1024 / double(total - first) : 0.0);
        status = 0;
      }
    }
  }
  if (status) std::fprintf(stderr, "the board did not take the records\n");
  if (fd >= 0) ::close(fd);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing.
  std::filesystem::remove_all(pattern, ec);
  return status;
}
