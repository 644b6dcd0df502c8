// The virtual board on its link: what a host on the socket sees.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/link/board_link_protocol.h"
#include "platform/link/posix/descriptor_io.h"
#include "platform/link/virtual_board_backend.h"
#include "sim/board_server.h"
#include "sim/link_client.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::LinkClient;

// Every case runs over both kinds of link: a Unix socket and loopback TCP.
class BoardLinkTest : public test::BoardFixture, public ::testing::WithParamInterface<sim::Transport> {
 protected:
  // The test parameter is stored in transport_ before BoardFixture::SetUp runs, so whatever that
  // SetUp builds can already see which kind of link this case uses.
  void SetUp() override {
    transport_ = GetParam();
    BoardFixture::SetUp();
    board_ = &addBoard("Sim-7", "Port_#0003.Hub_#0002");
    // The board's entry depends on the transport: a "<serial>.tcp" file for loopback TCP, a
    // "<serial>.sock" socket otherwise. The assertion below checks that the server reports the
    // same path.
    socket_ = server_->directory() /
              (GetParam() == sim::Transport::LoopbackTcp ? "Sim-7.tcp" : "Sim-7.sock");
    ASSERT_EQ(server_->entryOf("Sim-7"), socket_);
  }
  // Not owned here; it points at the board that addBoard returned from the fixture.
  sim::BoardModel* board_ = nullptr;
  std::filesystem::path socket_;
};

// Describe needs no open board. Its payload is newline-terminated key=value lines, with the pipes
// listed as endpoint:type pairs.
TEST_P(BoardLinkTest, DescribeBeforeOpen) {
  LinkClient client(socket_);
  ASSERT_TRUE(client.connected());
  auto r = client.call(link::kDescribe);
  EXPECT_EQ(r.header.status, 0u);
  EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()),
            "vid=0525\npid=0021\nserial=Sim-7\nlocation=Port_#0003.Hub_#0002\n"
            "class={4d3e71de-e163-48b9-8867-820b3111459c}\npipes=81:bulk,82:bulk,02:bulk\n");
}

// The inner block closes first and second at its end, so third's open shows that a holder's close
// frees the board.
TEST_P(BoardLinkTest, OpenIsExclusiveAndFreedWhenTheHolderCloses) {
  {
    LinkClient first(socket_);
    EXPECT_EQ(first.call(link::kOpen).header.status, 0u);
    LinkClient second(socket_);
    // While first holds the board, any other connection's open fails with EBUSY.
    EXPECT_EQ(second.call(link::kOpen).header.status, uint32_t(EBUSY));
    // Transfers need the board open on this connection.
    EXPECT_EQ(second.call(link::kWrite, 0x02, {1, 2}).header.status, uint32_t(EINVAL));
    // Unknown operations fail and leave the connection usable.
    EXPECT_EQ(second.call(77).header.status, uint32_t(EINVAL));
    // After the two refused requests above, a plain Describe still succeeds on the same
    // connection.
    EXPECT_EQ(second.call(link::kDescribe).header.status, 0u);
  }
  LinkClient third(socket_);
  EXPECT_EQ(third.call(link::kOpen).header.status, 0u);
  // third still holds the board here, and the board is also set to refuse opens; fourth's open
  // gets EBUSY.
  board_->setRefuseOpen(true);
  LinkClient fourth(socket_);
  EXPECT_EQ(fourth.call(link::kOpen).header.status, uint32_t(EBUSY));
}

TEST_P(BoardLinkTest, TransfersOnThePipes) {
  LinkClient client(socket_);
  ASSERT_EQ(client.call(link::kOpen).header.status, 0u);
  // A whole request frame, then its answer in 64-byte packets.
  Bytes frame{0x7E, 0xFE, 0x00, 0x01, 0x09, 0x0A};
  // The reply to a write carries a 4-byte little-endian count of the bytes taken: here all 6.
  auto w = client.call(link::kWrite, 0x02, frame);
  ASSERT_EQ(w.header.status, 0u);
  EXPECT_EQ(w.payload, (Bytes{6, 0, 0, 0}));
  // The payload of a read is the 4-byte little-endian length asked for, 64. The reply is one whole
  // 64-byte packet.
  auto r = client.call(link::kRead, 0x82, {64, 0, 0, 0});
  ASSERT_EQ(r.header.status, 0u);
  ASSERT_EQ(r.payload.size(), 64u);
  // The application state: sub-command, status 0 (idle), checksum 0x0B.
  EXPECT_EQ(Bytes(r.payload.begin(), r.payload.begin() + 7), (Bytes{0x7E, 0xFE, 0x00, 0x02, 0x09, 0x00, 0x0B}));

  // Bad frames are counted and get no answer.
  ASSERT_EQ(client.call(link::kWrite, 0x02, {0x55, 0x7E, 0xFE, 0x00, 0x01, 0x09, 0x0B}).header.status, 0u);
  // The bad write yields two bad frames, while frameCount stays at the one good frame written
  // above.
  EXPECT_EQ(board_->badFrameCount(), 2u);
  EXPECT_EQ(board_->frameCount(), 1u);

  // Wrong directions and unknown pipes.
  EXPECT_EQ(client.call(link::kWrite, 0x82, {1}).header.status, uint32_t(EINVAL));
  EXPECT_EQ(client.call(link::kRead, 0x02, {64, 0, 0, 0}).header.status, uint32_t(EINVAL));
  EXPECT_EQ(client.call(link::kRead, 0x83, {64, 0, 0, 0}).header.status, uint32_t(EINVAL));

  // Control requests: the ready byte, the two announcements, a stall for others.
  auto ready = client.call(link::kControl, 0, {0xC0, 0x11, 0, 0, 0, 0, 1, 0});
  EXPECT_EQ(ready.header.status, 0u);
  EXPECT_EQ(ready.payload, Bytes{0});
  EXPECT_EQ(client.call(link::kControl, 0, {0x40, 0xB5, 1, 0, 0, 0, 0, 0}).header.status, 0u);
  EXPECT_EQ(client.call(link::kControl, 0, {0x40, 0x10, 0, 0, 0, 0, 0, 0}).header.status, 0u);
  // Control requests other than the three known ones fail with EPIPE.
  EXPECT_EQ(client.call(link::kControl, 0, {0x40, 0x99, 0, 0, 0, 0, 0, 0}).header.status, uint32_t(EPIPE));
  // Each announcement request above is counted once.
  EXPECT_EQ(board_->announceCount(), 1u);
  EXPECT_EQ(board_->recoverCount(), 1u);
}

// Requests that come in one write are answered in order, in one write; a
// request cut between writes waits for its rest.
TEST_P(BoardLinkTest, RequestsReadTogetherAreAnsweredTogether) {
  LinkClient client(socket_);
  ASSERT_EQ(client.call(link::kOpen).header.status, 0u);
  Bytes batch;
  // Encodes requests the way LinkClient::send does, but appends them to one buffer so that several
  // requests can go in a single send.
  auto add = [&batch](uint32_t tag, uint8_t op, uint8_t endpoint, const Bytes& payload) {
    uint8_t header[link::kHeaderSize];
    link::encodeHeader({tag, op, endpoint, 0, uint32_t(payload.size())}, header);
    batch.insert(batch.end(), header, header + sizeof header);
    batch.insert(batch.end(), payload.begin(), payload.end());
  };
  add(1, link::kWrite, 0x02, {0x7E, 0xFE, 0x00, 0x01, 0x09, 0x0A});
  add(2, link::kControl, 0, {0x40, 0xB5, 1, 0, 0, 0, 0, 0});
  add(3, link::kRead, 0x82, {64, 0, 0, 0});
  // Cutting 2 bytes off the end leaves half of the read's 4-byte length unsent, so tag 3 cannot be
  // answered yet.
  const size_t cut = batch.size() - 2;  // the read's payload comes apart
  ASSERT_EQ(::send(client.fd(), batch.data(), cut, 0), ssize_t(cut));
  // Everything whole so far is answered in one write: one read takes both.
  Bytes replies(4096);
  // The write's reply (a header plus its 4-byte count) and the control reply (a header with no
  // payload) come in one segment: 2 * kHeaderSize + 4 bytes.
  ssize_t n = ::recv(client.fd(), replies.data(), replies.size(), 0);
  EXPECT_EQ(n, ssize_t(2 * link::kHeaderSize + 4));
  // Sending the last 2 bytes completes request 3, and its reply follows.
  ASSERT_EQ(::send(client.fd(), batch.data() + cut, 2, 0), 2);
  auto read = client.receive();
  EXPECT_EQ(read.header.tag, 3u);
  EXPECT_EQ(read.header.status, 0u);
  ASSERT_EQ(read.payload.size(), 64u);
  EXPECT_EQ(Bytes(read.payload.begin(), read.payload.begin() + 5), (Bytes{0x7E, 0xFE, 0x00, 0x02, 0x09}));

  // The three together: their replies in order, in one write.
  batch.clear();
  add(4, link::kWrite, 0x02, {0x7E, 0xFE, 0x00, 0x01, 0x09, 0x0A});
  add(5, link::kControl, 0, {0x40, 0xB5, 1, 0, 0, 0, 0, 0});
  add(6, link::kRead, 0x82, {64, 0, 0, 0});
  ASSERT_TRUE(link::writeAll(client.fd(), batch.data(), batch.size()));
  n = ::recv(client.fd(), replies.data(), replies.size(), 0);
  // One recv takes all three replies: three headers, the write's 4-byte count and the read's
  // 64-byte packet.
  ASSERT_EQ(n, ssize_t(3 * link::kHeaderSize + 4 + 64));
  const uint8_t* p = replies.data();
  for (uint32_t tag : {4u, 5u, 6u}) {
    link::Header h = link::decodeHeader(p);
    EXPECT_EQ(h.tag, tag);
    EXPECT_EQ(h.status, 0u);
    // Steps over this reply's header and payload to reach the next one.
    p += link::kHeaderSize + h.length;
  }
  // Both batches count: one frame and one announcement from each.
  EXPECT_EQ(board_->frameCount(), 2u);
  EXPECT_EQ(board_->announceCount(), 2u);
}

// Each read asks for {0, 0x40, 0, 0}, 16384 bytes, on 0x81. Nothing is queued there, so the reads
// stay pending until the abort cancels them with ECANCELED, in order, before the abort's own
// reply.
TEST_P(BoardLinkTest, AbortAnswersPendingReadsFirst) {
  LinkClient client(socket_);
  ASSERT_EQ(client.call(link::kOpen).header.status, 0u);
  client.send(1, link::kRead, 0x81, {0, 0x40, 0, 0});
  client.send(2, link::kRead, 0x81, {0, 0x40, 0, 0});
  client.send(3, link::kAbort, 0x81);
  for (uint32_t tag : {1u, 2u}) {
    auto r = client.receive();
    EXPECT_EQ(r.header.tag, tag);
    EXPECT_EQ(r.header.status, uint32_t(ECANCELED));
  }
  auto abort = client.receive();
  EXPECT_EQ(abort.header.tag, 3u);
  EXPECT_EQ(abort.header.status, 0u);
}

// control never opens the board. The Sim operations below work on it while host holds the board.
TEST_P(BoardLinkTest, FaultOperations) {
  LinkClient control(socket_);
  // The ready byte set here to 5 is what host's ready request returns below.
  EXPECT_EQ(control.call(link::kSimSetReady, 0, {5}).header.status, 0u);
  EXPECT_EQ(control.call(link::kSimSetPipes, 0, {'8', '1', ':', 'b', 'u', 'l', 'k'}).header.status, 0u);
  EXPECT_EQ(control.call(link::kSimSetPipes, 0, {'x'}).header.status, uint32_t(EINVAL));
  auto d = control.call(link::kDescribe);
  EXPECT_NE(std::string(d.payload.begin(), d.payload.end()).find("pipes=81:bulk\n"), std::string::npos);
  // A queued answer: two packets of 3 and 0 bytes.
  EXPECT_EQ(control.call(link::kSimQueueAnswer, 0, {3, 0, 1, 2, 3, 0, 0}).header.status, 0u);
  // A length of 9 with only one byte after it is refused with EINVAL.
  EXPECT_EQ(control.call(link::kSimQueueAnswer, 0, {9, 0, 1}).header.status, uint32_t(EINVAL));

  LinkClient host(socket_);
  ASSERT_EQ(host.call(link::kOpen).header.status, 0u);
  auto ready = host.call(link::kControl, 0, {0xC0, 0x11, 0, 0, 0, 0, 1, 0});
  EXPECT_EQ(ready.payload, Bytes{5});
  // The disconnect ends host's link. receive then finds no header and returns
  // LinkClient::kLinkGone as the status.
  EXPECT_EQ(control.call(link::kSimDisconnect).header.status, 0u);
  EXPECT_EQ(host.receive().header.status, 0xFFFFFFFFu);  // the link is gone
}

INSTANTIATE_TEST_SUITE_P(Links, BoardLinkTest,
                         ::testing::Values(sim::Transport::UnixSocket, sim::Transport::LoopbackTcp),
                         [](const auto& info) {
                           // Gives each instantiation a readable suffix instead of a parameter
                           // index.
                           return info.param == sim::Transport::LoopbackTcp ? "Tcp" : "UnixSocket";
                         });

TEST(BoardServerTest, RejectsBadNamesAndKeepsItsDirectoryPrivate) {
  test::TempDir dir;
  sim::BoardServer server(dir.path() / "boards");
  // Refused serials: empty, containing a space, and 33 characters long. The two locations after
  // them, one with '=' and one starting with '[', are refused too.
  EXPECT_THROW(server.addBoard({"", "loc"}), std::runtime_error);
  EXPECT_THROW(server.addBoard({"has space", "loc"}), std::runtime_error);
  EXPECT_THROW(server.addBoard({std::string(33, 'a'), "loc"}), std::runtime_error);
  EXPECT_THROW(server.addBoard({"ok", "a=b"}), std::runtime_error);
  EXPECT_THROW(server.addBoard({"ok", "[section"}), std::runtime_error);
  server.addBoard({"ok", "Port_#0001.Hub_#0001"});
  // A serial already added is refused even with a different location.
  EXPECT_THROW(server.addBoard({"ok", "Port_#0002.Hub_#0001"}), std::runtime_error);
  auto perms = std::filesystem::status(dir.path() / "boards").permissions();
  // Only the owner's permission bits may be set on the board directory.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "boards" / "ok.sock"));
  // stop removes each board's socket file.
  server.stop();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "boards" / "ok.sock"));
}

// The board counts every frame but keeps only the last ones.
TEST(BoardModelTest, KeepsTheLastFramesAndCountsAll) {
  sim::BoardModel model({"M", "Port_#0001.Hub_#0001"});
  // Three full histories plus 5, so the kept frames do not begin at a multiple of kFrameHistory.
  const size_t sent = sim::BoardModel::kFrameHistory * 3 + 5;
  for (size_t i = 0; i < sent; ++i) {
    Bytes frame{0x7E, 0xFE, 0x00, 0x02, 0x55, uint8_t(i)};
    // The last byte is the uint8_t sum of the bytes from index 3 on. For the frame 0x01, 0x09 in
    // the link test that is 0x0A.
    frame.push_back(uint8_t(0x02 + 0x55 + uint8_t(i)));
    uint32_t written = 0;
    ASSERT_EQ(model.hostWrite(0x02, frame.data(), frame.size(), written), 0);
  }
  EXPECT_EQ(model.frameCount(), sent);
  auto frames = model.recentFrames();
  // recentFrames keeps exactly kFrameHistory frames, oldest first. Frame i carries counter sent -
  // kFrameHistory + i.
  ASSERT_EQ(frames.size(), sim::BoardModel::kFrameHistory);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].payload, (Bytes{0x55, uint8_t(sent - frames.size() + i)})) << i;
}

// A 2-byte answer becomes 7 bytes (4 before the data, 1 checksum after), padded to one 64-byte
// packet. 100 bytes become 105, split as 64 + 41.
TEST(BoardModelTest, ResponsePacketsStartWithAFull64Bytes) {
  sim::Packets small = sim::BoardModel::responsePackets(0xFE, {0x09, 0x00});
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].size(), 64u);
  EXPECT_EQ(Bytes(small[0].begin(), small[0].begin() + 7), (Bytes{0x7E, 0xFE, 0x00, 0x02, 0x09, 0x00, 0x0B}));
  sim::Packets large = sim::BoardModel::responsePackets(0xFE, Bytes(100, 1));
  ASSERT_EQ(large.size(), 2u);
  EXPECT_EQ(large[0].size(), 64u);
  EXPECT_EQ(large[1].size(), 41u);
}

// The payload of the queue requests: packets of a 16-bit little-endian
// length and their bytes, nothing left over.
TEST(PacketList, DecodesWholePacketsOnly) {
  struct Case {
    Bytes payload;
    std::optional<sim::Packets> packets;
  };
  // An empty payload decodes to no packets, and {0, 0} to one empty packet. Any shortfall or
  // leftover byte gives nullopt.
  const Case cases[] = {
      {{}, sim::Packets{}},
      {{0, 0}, sim::Packets{{}}},
      {{3, 0, 1, 2, 3, 1, 0, 9}, sim::Packets{{1, 2, 3}, {9}}},
      {{4, 0, 1, 2, 3}, std::nullopt},    // shorter than its length says
      {{1, 0, 7, 5}, std::nullopt},       // one byte left over
      {{0xFF, 0xFF, 1}, std::nullopt},    // a length far past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.payload));
    // Compares whole optionals, so the number of packets, their contents and success versus
    // nullopt must all match.
    EXPECT_EQ(sim::decodePacketList(c.payload), c.packets);
  }
}

}  // namespace
}  // namespace varlo
