#pragma once
// Whole reads and writes on stream socket descriptors, and connecting to a
// board socket: what the POSIX link socket is made of, shared with the
// virtual board's server side (sim/, which runs on POSIX only) and its tests.
#include <cstddef>
#include <filesystem>

struct iovec;

namespace varlo::link {

// Writes or reads exactly n bytes; false on error or end of stream. Writes
// raise no SIGPIPE.
bool writeAll(int fd, const void* data, size_t n);
bool readAll(int fd, void* data, size_t n);
// Writes every byte of the pieces, in order, in as few calls as the socket
// takes (one, as a rule); the pieces are consumed. False on error.
bool writeAllVectored(int fd, iovec* pieces, int count);

}  // namespace varlo::link

namespace varlo::platform {

// Connects to a board socket; -1 with errno set on failure.
int connectBoardSocket(const std::filesystem::path& socketPath);
// Connects to a board by its entry in the board directory, a socket or a
// "<serial>.tcp" file; -1 with errno set on failure.
int connectBoardEntry(const std::filesystem::path& entry);

}  // namespace varlo::platform
