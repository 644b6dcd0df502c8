// Pictures from the virtual board over its link: grabImage answers, the
// pattern on the picture pipe, checkColorBar, and the picture link's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "board/command_protocol.h"
#include "platform/link/board_link_protocol.h"
#include "sim/board_server.h"
#include "sim/link_client.h"
#include "sim/picture_field.h"
#include "sim/test_pattern.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::LinkClient;
using Clock = std::chrono::steady_clock;

// Pipe numbers passed to each link call: requests are written to kRequests, board answers are read
// from kResponses and picture bytes from kPictures. kBoardCommand is the second byte of every
// request frame and the command id given to responsePackets and sendCommand.
constexpr uint8_t kBoardCommand = 0xFE, kPictures = 0x81, kResponses = 0x82, kRequests = 0x02;
// Pictures are read in reads of this size, and the tests expect each frame zero-padded up to a
// whole multiple of it. For example, 40x6 in a 1-byte format is 240 bytes followed by 16144 zero
// bytes.
constexpr uint32_t kBlock = 16384;

// Link call arguments are little-endian: le32(16384) gives 00 40 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Eight bytes, a first and then b, for sim controls that take two words, such as rate and
// turnaround or offset and stall.
Bytes le32Pair(uint32_t a, uint32_t b) {
  Bytes out = le32(a);
  for (uint8_t byte : le32(b)) out.push_back(byte);
  return out;
}
// Writes big-endian into an existing buffer, so at+4 must not exceed b.size(). Record fields are
// big-endian, unlike the little-endian link arguments.
void putBe32(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// Frame: 0x7E, kBoardCommand, a 16-bit big-endian payload length, the payload, then one checksum
// byte. For payload {0x08} the frame is 7E FE 00 01 08 09.
Bytes requestFrame(const Bytes& payload) {
  // Sized first and filled: GCC 12 misreads an insert after a braced list at -O3 (-Warray-bounds).
  Bytes frame(4 + payload.size());
  frame[0] = 0x7E, frame[1] = kBoardCommand, frame[2] = uint8_t(payload.size() >> 8), frame[3] = uint8_t(payload.size());
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  // The checksum covers only the two length bytes and the payload, not the first two bytes, and
  // keeps the low 8 bits of the sum. For {0x08} that is 0+1+8 = 9.
  unsigned sum = frame[2] + frame[3];
  for (uint8_t b : payload) sum += b;
  // The frame was sized to 4+payload, so this appends the checksum as byte 5+payload.
  frame.push_back(uint8_t(sum));
  return frame;
}

// A 49-byte setting record: bytes 00 04, the id big-endian at 2..3, then width, height and format
// as big-endian words at 8, 12 and 16; every other byte is zero. The board acknowledges it with 00
// 04 00.
Bytes settingRecord(uint16_t id, uint32_t width, uint32_t height, uint32_t format) {
  Bytes r(49, 0);
  r[0] = 0x00, r[1] = 0x04, r[2] = uint8_t(id >> 8), r[3] = uint8_t(id);
  putBe32(r, 8, width);
  putBe32(r, 12, height);
  putBe32(r, 16, format);
  return r;
}

// A step header without actions: kind 0 stream step, 1 control step.
Bytes headerRecord(uint16_t id, uint8_t kind) {
  // A 74-byte record: bytes 00 02, the id, the kind at byte 4, and zeros elsewhere. The board
  // acknowledges it with 00 02 00.
  Bytes r(74, 0);
  r[0] = 0x00, r[1] = 0x02, r[2] = uint8_t(id >> 8), r[3] = uint8_t(id), r[4] = kind;
  return r;
}

// The grab request, sent as it stands. Cutting it to three bytes makes the board answer
// kGrabBadRequest.
const Bytes kGrab{0x20, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// Decoded grab answer. reason starts at 0xFF, so an answer under 5 bytes keeps count 0 and reason
// 0xFF and fails any reason check. size keeps the raw length so tests can demand exactly 5.
struct GrabAnswer {
  uint32_t count = 0;
  uint8_t reason = 0xFF;
  size_t size = 0;
};

class PictureLinkTest : public test::BoardFixture {
 protected:
  // Each test gets one board and a client on its socket. kOpen must succeed before any command is
  // written; the ASSERT stops the test otherwise.
  void SetUp() override {
    BoardFixture::SetUp();
    board_ = &addBoard("Pic-1", "Port_#0001.Hub_#0001");
    host_ = std::make_unique<LinkClient>(server_->directory() / "Pic-1.sock");
    ASSERT_EQ(host_->call(link::kOpen).header.status, 0u);
  }

  // One board command and its answer payload.
  Bytes command(const Bytes& payload) {
    // The answer is read even if the write failed, so a failed write also shows up as a wrong
    // answer.
    EXPECT_EQ(host_->call(link::kWrite, kRequests, requestFrame(payload)).header.status, 0u);
    return answer();
  }
  Bytes answer() {
    // Asks for up to 64 bytes from the answer pipe. Bytes 2..3 hold a big-endian length and the
    // payload starts at byte 4. Replies under 5 bytes give an empty payload.
    LinkClient::Reply r = host_->call(link::kRead, kResponses, le32(64));
    EXPECT_EQ(r.header.status, 0u);
    if (r.payload.size() < 5) return {};
    const size_t n = size_t(r.payload[2]) << 8 | r.payload[3];
    // The declared length is clamped to what arrived: a declared length of 10 with 8 bytes
    // received yields 4 payload bytes.
    return Bytes(r.payload.begin() + 4, r.payload.begin() + 4 + long(std::min(n, r.payload.size() - 4)));
  }

  // Stores a step with that picture and kicks it off.
  void runStep(uint16_t id, uint32_t width, uint32_t height, uint32_t format, uint8_t kind = 0) {
    // The order matters: setting record, then header, then start {0x02, id}, which the board
    // answers with 03 02 00. Starting without the setting record gives kGrabBadPicture on grab;
    // starting an id never stored answers 03 03 00.
    ASSERT_EQ(command(settingRecord(id, width, height, format)), Bytes({0x00, 0x04, 0x00}));
    ASSERT_EQ(command(headerRecord(id, kind)), Bytes({0x00, 0x02, 0x00}));
    ASSERT_EQ(command({0x02, uint8_t(id >> 8), uint8_t(id)}), Bytes({0x03, 0x02, 0x00}));
  }

  // The count is the big-endian word in bytes 0..3 and the reason is byte 4. For example, 00 01 00
  // 00 00 gives count 65536 and reason 0.
  static GrabAnswer parseGrab(const Bytes& a) {
    GrabAnswer g;
    g.size = a.size();
    if (a.size() >= 5) g.count = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3], g.reason = a[4];
    return g;
  }
  GrabAnswer grab(const Bytes& request = kGrab) { return parseGrab(command(request)); }

  // Reads of 16384 bytes until `bytes` have come.
  Bytes readPicture(size_t bytes) {
    // Each read asks for a full block but may get fewer bytes, so the loop adds up what arrives
    // until it has `bytes`. After one 1000-byte read, readPicture(kBlock - 1000) gets the
    // remaining 15384. A failed read ends the loop so it cannot spin on a broken pipe.
    Bytes stream;
    while (stream.size() < bytes) {
      LinkClient::Reply r = host_->call(link::kRead, kPictures, le32(kBlock));
      EXPECT_EQ(r.header.status, 0u);
      EXPECT_LE(r.payload.size(), kBlock);
      if (r.header.status != 0) break;
      stream.insert(stream.end(), r.payload.begin(), r.payload.end());
    }
    return stream;
  }

  // A read on the picture pipe gets nothing: it waits until aborted.
  void expectNoPictureData() {
    // The read is tagged 900 and the abort 901. The read should stay pending until the abort
    // cancels it, so it answers first with ECANCELED. Any queued picture byte would instead
    // complete it with status 0.
    host_->send(900, link::kRead, kPictures, le32(kBlock));
    host_->send(901, link::kAbort, kPictures);
    LinkClient::Reply read = host_->receive();
    EXPECT_EQ(read.header.tag, 900u);
    EXPECT_EQ(read.header.status, uint32_t(ECANCELED));
    EXPECT_EQ(host_->receive().header.tag, 901u);
  }

  // Points into the fixture's board list, set in SetUp.
  sim::BoardModel* board_ = nullptr;
  std::unique_ptr<LinkClient> host_;
};

TEST_F(PictureLinkTest, GrabSendsThePatternOfEveryFormatPaddedToBlocks) {
  // Step id equals format, so frame n is the nth grab and its counter equals format. With format 5
  // (2 bytes per pixel), 40*6*2 = 480 pattern bytes come before 15904 padding zeros.
  for (uint32_t format = 1; format <= 16; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    runStep(uint16_t(format), 40, 6, format);
    const uint32_t bytes = 40 * 6 * sim::bytesPerPixel(format);
    const GrabAnswer g = grab();
    EXPECT_EQ(g.size, 5u);
    EXPECT_EQ(g.count, bytes);
    EXPECT_EQ(g.reason, 0);
    const Bytes block = readPicture(kBlock);
    ASSERT_EQ(block.size(), kBlock);
    // verifyTestPattern gives back the counter in the frame's trailer; here that is the running
    // picture count.
    EXPECT_EQ(sim::verifyTestPattern(std::span(block).first(bytes), 40, 6, format), format);
    EXPECT_EQ(std::count(block.begin() + bytes, block.end(), 0), long(kBlock - bytes));
  }
  // Sixteen grabs produced sixteen pictures.
  EXPECT_EQ(board_->picturesSent(), 16u);
}

TEST_F(PictureLinkTest, FrameOneByteOverABlockTakesTwoBlocks) {
  // 16385 one-byte pixels spill one byte into a second block, so that block holds 1 pattern byte
  // and 16383 zeros.
  runStep(1, kBlock + 1, 1, 1);
  ASSERT_EQ(grab().count, kBlock + 1);
  const Bytes blocks = readPicture(2 * kBlock);
  ASSERT_EQ(blocks.size(), 2 * kBlock);
  EXPECT_EQ(sim::verifyTestPattern(std::span(blocks).first(kBlock + 1), kBlock + 1, 1, 1), 1u);
  EXPECT_EQ(std::count(blocks.begin() + kBlock + 1, blocks.end(), 0), long(kBlock - 1));
  // Nothing more: the next read starts the next frame.
  ASSERT_EQ(grab().count, kBlock + 1);
  const Bytes next = readPicture(kBlock);
  const Bytes expected = sim::makeTestPattern(kBlock + 1, 1, 1, 2);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), expected.begin()));
}

TEST_F(PictureLinkTest, BackToBackFramesCountUp) {
  // Three grabs are queued before any read. Each frame is padded to its own block, so frame i
  // starts at i*kBlock and carries counter i+1.
  runStep(3, 64, 64, 5);  // 8192 bytes, one block each
  for (int i = 0; i < 3; ++i) ASSERT_EQ(grab().count, 8192u);
  const Bytes stream = readPicture(3 * kBlock);
  ASSERT_EQ(stream.size(), 3 * kBlock);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(sim::verifyTestPattern(std::span(stream).subspan(i * kBlock, 8192), 64, 64, 5), i + 1);
}

TEST_F(PictureLinkTest, OutstandingReadsGetTheStreamInOrder) {
  // 256*128*2 = 65536 bytes, four blocks. The five reads add up to exactly 65536 even though some
  // reads do not end on a block boundary.
  runStep(4, 256, 128, 13);  // 65536 bytes
  // Reads sent before the picture exists, of different sizes.
  const std::map<uint32_t, uint32_t> reads{{1, kBlock}, {2, 8192}, {3, kBlock}, {4, 8192}, {5, kBlock}};
  // These reads are sent before the grab, so they are pending when the frame appears. Each is
  // answered in send order with exactly its asked size.
  for (auto [tag, size] : reads) host_->send(tag, link::kRead, kPictures, le32(size));
  host_->send(10, link::kWrite, kRequests, requestFrame(kGrab));
  std::vector<uint32_t> order;
  Bytes stream;
  for (size_t i = 0; i < reads.size() + 1; ++i) {
    LinkClient::Reply r = host_->receive();
    ASSERT_EQ(r.header.status, 0u) << "tag " << r.header.tag;
    // The reply to the grab write (tag 10) is skipped; its grab answer is read afterwards from the
    // answer pipe.
    if (r.header.tag == 10) continue;
    order.push_back(r.header.tag);
    EXPECT_EQ(r.payload.size(), reads.at(r.header.tag));
    stream.insert(stream.end(), r.payload.begin(), r.payload.end());
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(parseGrab(answer()).count, 65536u);
  EXPECT_EQ(sim::verifyTestPattern(stream, 256, 128, 13), 1u);
}

// Reasons for a frame count of 0, and the checkColorBar result that goes with them.
TEST_F(PictureLinkTest, GrabWithoutAPictureGivesItsReason) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    Bytes request;
    uint8_t reason;
  };
  // Each case starts from a reset board, with its own step id. 0xFFFFFFFF counts as a negative
  // height. 8192*4097*2 = 67125248 is over 64 MiB (67108864) and gives kGrabTooLarge. Id 0x0100
  // was never stored, so starting it gives kGrabStepFailed.
  const std::vector<Case> cases{
      {"no step yet", [] {}, kGrab, sim::kGrabNoStep},
      {"control step", [&] { runStep(1, 64, 64, 1, 1); }, kGrab, sim::kGrabControlStep},
      {"unknown format", [&] { runStep(2, 64, 64, 17); }, kGrab, sim::kGrabBadPicture},
      {"format 0", [&] { runStep(3, 64, 64, 0); }, kGrab, sim::kGrabBadPicture},
      {"zero width", [&] { runStep(4, 0, 64, 1); }, kGrab, sim::kGrabBadPicture},
      {"negative height", [&] { runStep(5, 64, 0xFFFFFFFF, 1); }, kGrab, sim::kGrabBadPicture},
      {"no setting record",
       [&] {
         // Only the header is stored, so step 6 starts without a picture setting.
         ASSERT_EQ(command(headerRecord(6, 0)), Bytes({0x00, 0x02, 0x00}));
         ASSERT_EQ(command({0x02, 0x00, 0x06}), Bytes({0x03, 0x02, 0x00}));
       },
       kGrab, sim::kGrabBadPicture},
      {"above 64 MiB", [&] { runStep(7, 8192, 4097, 5); }, kGrab, sim::kGrabTooLarge},
      {"step not stored", [&] { ASSERT_EQ(command({0x02, 0x01, 0x00}), Bytes({0x03, 0x03, 0x00})); }, kGrab,
       sim::kGrabStepFailed},
      {"short request", [&] { runStep(8, 64, 64, 1); }, {0x20, 0, 0}, sim::kGrabBadRequest},
      {"after reset",
       [&] {
         runStep(9, 64, 64, 1);
         // Reset forgets step 9, so grab reports kGrabNoStep again.
         ASSERT_EQ(command({0x08}), Bytes({0x08, 0x00}));
       },
       kGrab, sim::kGrabNoStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    const GrabAnswer g = grab(c.request);
    EXPECT_EQ(g.size, 5u);
    EXPECT_EQ(g.count, 0u);
    EXPECT_EQ(g.reason, c.reason);
    // checkColorBar {0x22, 0x00} repeats the grab's reason as its third byte. It is not checked
    // for the short request, which does not change the board's state.
    if (c.request == kGrab) {
      EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, c.reason}));
    }
    // Resets between cases so one case's step cannot affect the next.
    ASSERT_EQ(command({0x08}), Bytes({0x08, 0x00}));
  }
  EXPECT_EQ(board_->picturesSent(), 0u);
  expectNoPictureData();
}

TEST_F(PictureLinkTest, LargestFrameIsAnsweredInFull) {
  // Withholding means no picture bytes are delivered, so the 64 MiB frame is not read here.
  board_->setWithholdPictures(true);  // the count is what matters here
  runStep(1, 8192, 4096, 5);
  const GrabAnswer g = grab();
  // 8192*4096*2 = 67108864 = 64 << 20, exactly the limit; one more row is refused.
  EXPECT_EQ(g.count, 64u << 20);
  EXPECT_EQ(g.reason, 0);
}

TEST_F(PictureLinkTest, CheckColorBar) {
  // Before any step the result is kGrabNoStep; after a stream step it is 0.
  EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, sim::kGrabNoStep}));
  runStep(1, 64, 8, 15);
  EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, 0x00}));
  // A test sets the result, and takes it back.
  LinkClient control(server_->directory() / "Pic-1.sock");
  // A second client on the same socket sends sim controls. One byte forces the result, an empty
  // payload takes it back, and two bytes are refused with EINVAL.
  EXPECT_EQ(control.call(sim::kSimColorBarResult, 0, {0x05}).header.status, 0u);
  EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, 0x05}));
  EXPECT_EQ(control.call(sim::kSimColorBarResult, 0, {}).header.status, 0u);
  EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, 0x00}));
  EXPECT_EQ(control.call(sim::kSimColorBarResult, 0, {1, 2}).header.status, uint32_t(EINVAL));
  // Another second byte is not this command.
  EXPECT_EQ(command({0x22, 0x01}), Bytes({0x22}));
}

// A field chosen over the link replaces the bars in Bayer FORMATs; a step
// in another FORMAT then gets no picture; the bars come back unchanged.
TEST_F(PictureLinkTest, FieldReplacesTheBarsUntilTakenBack) {
  LinkClient control(server_->directory() / "Pic-1.sock");
  auto choose = [&](const std::string& text) {
    // The status is 0 when the text is taken and EINVAL when it is refused.
    return control.call(sim::kSimPictureField, 0, Bytes(text.begin(), text.end())).header.status;
  };
  // hot takes x,y sites separated by ';', as the next check shows.
  ASSERT_EQ(choose("uneven:0.5:0.2 noise:2 hot:3,4;60,1 dead:5,6"), 0u);
  const std::optional<sim::PictureField> field = board_->pictureField();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->hot, (std::vector<sim::PixelSite>{{3, 4}, {60, 1}}));
  // These are Bayer formats. The expected bytes come from writeField, with the picture count as
  // the counter, and checkColorBar reports kColorBarField.
  for (uint32_t format : {1u, 6u, 10u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    runStep(uint16_t(format), 64, 32, format);
    const uint32_t bytes = 64 * 32 * sim::bytesPerPixel(format);
    ASSERT_EQ(grab().count, bytes);
    const Bytes block = readPicture(kBlock);
    Bytes expected;
    ASSERT_TRUE(sim::writeField(*field, 64, 32, format, board_->picturesSent(), expected));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
    EXPECT_EQ(std::count(block.begin() + bytes, block.end(), 0), long(kBlock - bytes));
    EXPECT_FALSE(sim::verifyTestPattern(std::span(block).first(bytes), 64, 32, format));
    EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, sim::kColorBarField}));
  }
  // Format 15 is not a Bayer format, so with a field chosen the grab is refused.
  runStep(20, 64, 32, 15);
  const GrabAnswer refused = grab();
  EXPECT_EQ(refused.count, 0u);
  EXPECT_EQ(refused.reason, sim::kGrabBadPicture);
  EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, sim::kGrabBadPicture}));

  // Bad texts are refused and leave the field as it was.
  EXPECT_EQ(choose("flat:2"), uint32_t(EINVAL));
  EXPECT_EQ(choose("bars hot:1,1"), uint32_t(EINVAL));
  // The field control is refused on the picture pipe even with a text ("dark") that pipe 0
  // accepts.
  EXPECT_EQ(control.call(sim::kSimPictureField, kPictures, {'d', 'a', 'r', 'k'}).header.status, uint32_t(EINVAL));
  EXPECT_EQ(board_->pictureField(), field);

  // No payload (or "bars"): the bars again, in every FORMAT.
  for (const std::string& bars : {std::string(), std::string("bars")}) {
    ASSERT_EQ(choose("dark"), 0u);
    ASSERT_EQ(choose(bars), 0u);
    EXPECT_FALSE(board_->pictureField());
    runStep(21, 64, 32, 15);
    ASSERT_EQ(grab().count, 4096u);
    const Bytes bars15 = readPicture(kBlock);
    EXPECT_EQ(sim::verifyTestPattern(std::span(bars15).first(4096), 64, 32, 15), board_->picturesSent());
    runStep(22, 64, 32, 5);
    ASSERT_EQ(grab().count, 4096u);
    const Bytes bars5 = readPicture(kBlock);
    EXPECT_EQ(sim::verifyTestPattern(std::span(bars5).first(4096), 64, 32, 5), board_->picturesSent());
    EXPECT_EQ(command({0x22, 0x00}), Bytes({0x22, 0x00, 0x00}));
  }
}

TEST_F(PictureLinkTest, ShortAndFailedTransfersLoseNoData) {
  // 256*64*1 = 16384 bytes, one block.
  runStep(1, 256, 64, 1);  // one block
  LinkClient control(server_->directory() / "Pic-1.sock");
  // With the arguments (1, 1000), the next successful read is cut to 1000 bytes. A fail request
  // with no errno makes the next read fail with EPIPE.
  ASSERT_EQ(control.call(sim::kSimShortTransfers, kPictures, le32Pair(1, 1000)).header.status, 0u);
  ASSERT_EQ(control.call(sim::kSimFailNextRead, kPictures).header.status, 0u);
  ASSERT_EQ(grab().count, kBlock);
  // The failed read takes no frame bytes, so the 1000 bytes from the short read plus the rest
  // still verify as frame 1.
  LinkClient::Reply failed = host_->call(link::kRead, kPictures, le32(kBlock));
  EXPECT_EQ(failed.header.status, uint32_t(EPIPE));
  EXPECT_TRUE(failed.payload.empty());
  LinkClient::Reply shortened = host_->call(link::kRead, kPictures, le32(kBlock));
  EXPECT_EQ(shortened.payload.size(), 1000u);
  Bytes frame = shortened.payload;
  const Bytes rest = readPicture(kBlock - 1000);
  frame.insert(frame.end(), rest.begin(), rest.end());
  EXPECT_EQ(sim::verifyTestPattern(frame, 256, 64, 1), 1u);

  // A chosen errno; malformed requests are refused.
  ASSERT_EQ(control.call(sim::kSimFailNextRead, kPictures, le32(EIO)).header.status, 0u);
  EXPECT_EQ(host_->call(link::kRead, kPictures, le32(kBlock)).header.status, uint32_t(EIO));
  EXPECT_EQ(control.call(sim::kSimFailNextRead, kPictures, le32(0)).header.status, uint32_t(EINVAL));
  EXPECT_EQ(control.call(sim::kSimShortTransfers, kResponses, le32Pair(1, 10)).header.status, uint32_t(EINVAL));
  EXPECT_EQ(control.call(sim::kSimPictureLink, kPictures, le32(1)).header.status, uint32_t(EINVAL));
}

TEST_F(PictureLinkTest, WithheldPictureNeverComes) {
  runStep(1, 128, 128, 1);
  LinkClient control(server_->directory() / "Pic-1.sock");
  // With withholding on ({1}), the grab still reports the frame size but no bytes arrive. After
  // {0}, the next frame carries counter 1.
  ASSERT_EQ(control.call(sim::kSimWithholdPictures, kPictures, {1}).header.status, 0u);
  EXPECT_EQ(grab().count, kBlock);
  expectNoPictureData();
  ASSERT_EQ(control.call(sim::kSimWithholdPictures, kPictures, {0}).header.status, 0u);
  EXPECT_EQ(grab().count, kBlock);
  EXPECT_EQ(sim::verifyTestPattern(readPicture(kBlock), 128, 128, 1), 1u);  // the withheld one did not count
}

TEST_F(PictureLinkTest, ChosenAnswerReplacesTheGrabAnswer) {
  runStep(1, 128, 128, 1);
  LinkClient control(server_->directory() / "Pic-1.sock");
  // The queued answer takes the place of the board's own grab answer, and no picture is made. The
  // second answer is only 3 bytes, shorter than any real grab answer.
  for (const Bytes& chosen : {Bytes{0, 0, 0, 0, 3}, Bytes{0, 0, 0}}) {
    Bytes packets;
    for (const Bytes& packet : sim::BoardModel::responsePackets(kBoardCommand, chosen)) {
      // Each packet is prefixed with its 16-bit length, low byte first.
      packets.push_back(uint8_t(packet.size())), packets.push_back(uint8_t(packet.size() >> 8));
      packets.insert(packets.end(), packet.begin(), packet.end());
    }
    ASSERT_EQ(control.call(link::kSimQueueAnswer, 0, packets).header.status, 0u);
    EXPECT_EQ(command(kGrab), chosen);
  }
  expectNoPictureData();
  EXPECT_EQ(board_->picturesSent(), 0u);
}

TEST_F(PictureLinkTest, DisconnectMidFrameDropsTheLink) {
  // 256*256 = 65536 bytes. The link is cut after 2*kBlock bytes, so the third read gets kLinkGone.
  runStep(1, 256, 256, 1);  // four blocks
  LinkClient control(server_->directory() / "Pic-1.sock");
  ASSERT_EQ(control.call(sim::kSimDisconnectAt, kPictures, le32(2 * kBlock)).header.status, 0u);
  ASSERT_EQ(grab().count, 4 * kBlock);
  ASSERT_EQ(readPicture(2 * kBlock).size(), 2 * kBlock);
  host_->send(7, link::kRead, kPictures, le32(kBlock));
  EXPECT_EQ(host_->receive().header.status, LinkClient::kLinkGone);
  // The board is free again, and its next picture is whole.
  host_ = std::make_unique<LinkClient>(server_->directory() / "Pic-1.sock");
  ASSERT_EQ(host_->call(link::kOpen).header.status, 0u);
  ASSERT_EQ(grab().count, 4 * kBlock);
  EXPECT_EQ(sim::verifyTestPattern(readPicture(4 * kBlock), 256, 256, 1), 2u);
}

// Coarse lower bounds only: the picture never comes faster than the link allows.
TEST_F(PictureLinkTest, LinkModelHoldsThePictureBack) {
  runStep(1, 256, 128, 13);  // 65536 bytes
  LinkClient control(server_->directory() / "Pic-1.sock");
  // A rate of 1,000,000 bytes/s with no turnaround: 65536 bytes need at least 65.5 ms, so 65 ms is
  // the lower bound. The clock starts before the grab.
  ASSERT_EQ(control.call(sim::kSimPictureLink, kPictures, le32Pair(1'000'000, 0)).header.status, 0u);
  auto start = Clock::now();
  ASSERT_EQ(grab().count, 65536u);
  for (uint32_t tag = 1; tag <= 4; ++tag) host_->send(tag, link::kRead, kPictures, le32(kBlock));
  Bytes stream;
  for (uint32_t tag = 1; tag <= 4; ++tag) {
    LinkClient::Reply r = host_->receive();
    ASSERT_EQ(r.header.tag, tag);
    stream.insert(stream.end(), r.payload.begin(), r.payload.end());
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(65));  // 65536 bytes at 1 MB/s
  EXPECT_EQ(sim::verifyTestPattern(stream, 256, 128, 13), 1u);

  // A turnaround of 30 ms on every transfer.
  ASSERT_EQ(control.call(sim::kSimPictureLink, kPictures, le32Pair(0, 30'000)).header.status, 0u);
  ASSERT_EQ(grab().count, 65536u);
  start = Clock::now();
  EXPECT_EQ(readPicture(kBlock).size(), kBlock);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

  // A stall of 50 ms after the first block.
  ASSERT_EQ(control.call(sim::kSimPictureLink, kPictures, le32Pair(0, 0)).header.status, 0u);
  readPicture(3 * kBlock);  // the rest of the last frame
  ASSERT_EQ(control.call(sim::kSimStallPicture, kPictures, le32Pair(kBlock, 50'000)).header.status, 0u);
  ASSERT_EQ(grab().count, 65536u);
  start = Clock::now();
  // Counter 3: frames 1 and 2 came from the earlier grabs in this test.
  EXPECT_EQ(sim::verifyTestPattern(readPicture(4 * kBlock), 256, 128, 13), 3u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
}

// The same through the library's device: the host's read fails with ENODEV.
class PictureHostTest : public test::OpenBoardFixture {
 protected:
  Bytes command(const Bytes& request) {
    // Goes through the library's command path on the opened board rather than a raw link client. A
    // null payload gives an empty answer.
    EXPECT_EQ(sendCommand(record_->link, kBoardCommand, request.data(), int(request.size())), 0);
    const uint8_t* payload = nullptr;
    int length = 0;
    EXPECT_EQ(readResponse(record_->link, kBoardCommand, &payload, &length), 0);
    return payload ? Bytes(payload, payload + length) : Bytes{};
  }
};

TEST_F(PictureHostTest, DisconnectMidFrameFailsTheReadWithNoDevice) {
  ASSERT_EQ(command(settingRecord(1, 256, 256, 1)), Bytes({0x00, 0x04, 0x00}));
  ASSERT_EQ(command(headerRecord(1, 0)), Bytes({0x00, 0x02, 0x00}));
  ASSERT_EQ(command({0x02, 0x00, 0x01}), Bytes({0x03, 0x02, 0x00}));
  // Set on the model directly rather than through the control socket: the link drops after one
  // block of picture data.
  board_->disconnectAtPicture(kBlock);
  // Count 00 01 00 00 is 65536, with reason 0.
  ASSERT_EQ(command(kGrab), Bytes({0x00, 0x01, 0x00, 0x00, 0x00}));  // 65536 bytes
  Bytes block(kBlock);
  platform::TransferResult first = record_->link.device->readPipe(kPictures, block.data(), kBlock);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.transferred, kBlock);
  // The read after the drop fails with ENODEV rather than returning data.
  EXPECT_EQ(record_->link.device->readPipe(kPictures, block.data(), kBlock).error, ENODEV);
}

}  // namespace
}  // namespace varlo
