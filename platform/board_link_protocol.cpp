/*
 * Helpers for the board link: where the per-user board directory lies and whether its owner and
 * mode allow its use, which serial texts pass, and loops that move whole buffers over a socket
 * despite short transfers.
 */
#include "platform/board_link_protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>


namespace varlo::link {

std::filesystem::path boardDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A runtime directory is taken only when absolute; otherwise the user id in the name keeps users
  // apart in /tmp.
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "varlo-boards";
  return "/tmp/varlo-boards-" + std::to_string(::getuid());
}

bool boardDirectoryTrusted(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow a link, so a symbolic link fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool validSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > 32) return false;
  for (char c : serial) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool writeAll(int fd, const void* data, size_t n) {
  auto p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool writeAllVectored(int fd, iovec* pieces, int count) {
  while (count > 0) {
    if (pieces->iov_len == 0) {
      ++pieces, --count;
      continue;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t w = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    auto left = static_cast<size_t>(w);
    // Sending 7 bytes of pieces 4 and 6 drops the first and advances the second by 3; the caller's
    // iovec array is changed.
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces, --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

bool readAll(int fd, void* data, size_t n) {
  auto p = static_cast<uint8_t*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // recv giving 0 means the peer closed early, which counts as failure.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace varlo::link
