#pragma once
// A bare client of the virtual board link, for tests that speak the link
// itself: requests with their own tags, replies in the order they come.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/link/board_link_protocol.h"
#include "platform/link/posix/descriptor_io.h"
#include "platform/link/virtual_board_backend.h"

namespace varlo::test {

class LinkClient {
 public:
  using Bytes = std::vector<uint8_t>;
  // The status of a reply that never came: the link ended.
  static constexpr uint32_t kLinkGone = 0xFFFFFFFF;

  // Connects to a board's entry: its socket, or its "<serial>.tcp" file.
  explicit LinkClient(const std::filesystem::path& entry) : fd_(platform::connectBoardEntry(entry)) {}
  ~LinkClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void send(uint32_t tag, uint8_t op, uint8_t endpoint, const Bytes& payload = {}) {
    uint8_t header[link::kHeaderSize];
    link::encodeHeader({tag, op, endpoint, 0, uint32_t(payload.size())}, header);
    ASSERT_TRUE(link::writeAll(fd_, header, sizeof header));
    if (!payload.empty()) {
      ASSERT_TRUE(link::writeAll(fd_, payload.data(), payload.size()));
    }
  }

  struct Reply {
    link::Header header;
    Bytes payload;
  };
  Reply receive() {
    Reply r;
    uint8_t header[link::kHeaderSize];
    if (!link::readAll(fd_, header, sizeof header)) return {{0, 0, 0, kLinkGone, 0}, {}};
    r.header = link::decodeHeader(header);
    r.payload.resize(r.header.length);
    if (r.header.length) link::readAll(fd_, r.payload.data(), r.header.length);
    return r;
  }
  Reply call(uint8_t op, uint8_t endpoint = 0, const Bytes& payload = {}) {
    send(++tag_, op, endpoint, payload);
    Reply r = receive();
    EXPECT_EQ(r.header.tag, tag_);
    return r;
  }

 private:
  int fd_;
  uint32_t tag_ = 100;
};

}  // namespace varlo::test
