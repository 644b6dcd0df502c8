// varlosrc against virtual boards of the test process: the plugin is loaded
// from the build tree and talks to the boards through the shared library,
// as any GStreamer application does.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/board_server.h"
#include "sim/test_pattern.h"
#include "support/temp_dir.h"

namespace varlo::test {
namespace {

// GStreamer sees the plugin of the build tree only, with a registry of its
// own made in this process (no scanner child: under the sanitizers the
// plugin cannot be loaded into another program).
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("GST_PLUGIN_PATH_1_0", VARLO_GST_PLUGIN_DIR, 1);
    ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    ::setenv("GST_REGISTRY_1_0", (registry_.path() / "registry.bin").c_str(), 1);
    ::setenv("GST_REGISTRY_FORK", "no", 1);
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  }

 private:
  TempDir registry_;
};
const auto* const gstEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

struct HarnessDeleter {
  void operator()(GstHarness* h) const { gst_harness_teardown(h); }
};
using Harness = std::unique_ptr<GstHarness, HarnessDeleter>;

struct ObjectDeleter {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct MiniObjectDeleter {
  void operator()(gpointer object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};
using Buffer = std::unique_ptr<GstBuffer, MiniObjectDeleter>;
using Caps = std::unique_ptr<GstCaps, MiniObjectDeleter>;
using Message = std::unique_ptr<GstMessage, MiniObjectDeleter>;
using Bus = std::unique_ptr<GstBus, ObjectDeleter>;

std::vector<uint8_t> bytesOf(GstBuffer* buffer) {
  std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  return bytes;
}

bool isDpcm(uint32_t format) { return format >= 9 && format <= 12; }

// What a buffer holds for the pattern frame `counter`, worked out from the
// board's own pattern: lines padded to 4 bytes, RGB565 big-endian swapped
// into little-endian words, DPCM decoded and kept as 8-bit samples.
std::vector<uint8_t> expectedBuffer(uint32_t width, uint32_t height, uint32_t format, uint32_t counter) {
  const std::vector<uint8_t> frame = sim::makeTestPattern(width, height, format, counter);
  const uint32_t pipeBytes = sim::bytesPerPixel(format);
  const uint32_t bufferBytes = isDpcm(format) ? 1 : pipeBytes;
  const size_t stride = (size_t(width) * bufferBytes + 3) / 4 * 4;
  std::vector<uint8_t> out(stride * height, 0);
  std::vector<uint16_t> samples(width);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = frame.data() + size_t(y) * width * pipeBytes;
    uint8_t* line = out.data() + y * stride;
    if (isDpcm(format)) {
      sim::decodeDpcmLine(in, width, samples.data());
      for (uint32_t x = 0; x < width; ++x) line[x] = uint8_t(samples[x] >> 2);
    } else if (format == 13) {
      for (uint32_t x = 0; x < width; ++x) line[2 * x] = in[2 * x + 1], line[2 * x + 1] = in[2 * x];
    } else {
      std::memcpy(line, in, size_t(width) * pipeBytes);
    }
  }
  return out;
}

// A virtual board G0 in a board directory of the test's own, found by the
// library through the environment as by any host.
class VarloSrcTest : public ::testing::Test {
 protected:
  // Messages hold their elements: dropping them lets finished elements go.
  void TearDown() override { dropMessages(); }

  void dropMessages() {
    gst_bus_set_flushing(bus_.get(), TRUE);
    gst_bus_set_flushing(bus_.get(), FALSE);
  }

  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    server_ = std::make_unique<sim::BoardServer>(runtime_.path() / "varlo-boards");
    board_ = &server_->addBoard({"G0", "Port_#0001.Hub_#0001"});
  }

  // A step directory with the stream step "stream.txt" (display name
  // "Stream"); with `control`, it is a control step of the same picture size.
  std::string writeSteps(uint32_t width, uint32_t height, uint32_t format, bool control = false) {
    const auto folder = steps_.path();
    writeText(folder / "steps.cfg", "[Varlo test steps Configure]\nstream.txt\n");
    writeText(folder / "stream.txt", "[SETTING]\n$ALIAS = Stream\nI2C_ADDR = 0x20\nPIC_WIDTH = " +
                                         std::to_string(width) + "\nPIC_HEIGHT = " + std::to_string(height) +
                                         "\nFORMAT = " + std::to_string(format) +
                                         (control ? "\n[CONTROL]\nPWR : 1\n" : "\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n"));
    return (folder / "steps.cfg").string();
  }

  static void writeText(const std::filesystem::path& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  // A harness around varlosrc, with a bus for its messages.
  Harness harness(const std::string& steps, int buffers, const char* step = "stream.txt") {
    Harness h(gst_harness_new("varlosrc"));
    g_object_set(h->element, "steps", steps.c_str(), "step", step, "num-buffers", buffers, nullptr);
    gst_element_set_bus(h->element, bus_.get());
    gst_harness_use_systemclock(h.get());
    return h;
  }

  // Starts the stream; a failure to start fails the test with its reason.
  void play(GstHarness* h) {
    ASSERT_NE(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << nextError();
  }

  // The text of the next error message on the bus, or "" when none came.
  std::string nextError() {
    Message message(gst_bus_timed_pop_filtered(bus_.get(), 30 * GST_SECOND, GST_MESSAGE_ERROR));
    if (!message) return "";
    GError* error = nullptr;
    gst_message_parse_error(message.get(), &error, nullptr);
    std::string text = error->message;
    g_error_free(error);
    return text;
  }

  // Events up to and including EOS; false when the stream ended without one.
  static bool waitForEos(GstHarness* h) {
    while (GstEvent* event = gst_harness_pull_event(h)) {
      const bool eos = GST_EVENT_TYPE(event) == GST_EVENT_EOS;
      gst_event_unref(event);
      if (eos) return true;
    }
    return false;
  }

  TempDir runtime_, config_, steps_;
  std::unique_ptr<sim::BoardServer> server_;
  sim::BoardModel* board_ = nullptr;
  Bus bus_{gst_bus_new()};
};

struct CapsCase {
  uint32_t format, width, height;
  const char* caps;
};

// Every FORMAT with its caps; odd widths get lines padded to 4 bytes. Raw
// video says it is progressive, YUV that it is BT.601.
const CapsCase kCapsCases[] = {
    {1, 64, 8, "video/x-bayer, format=bggr, width=64, height=8, varlo-format=SBGGR8"},
    {2, 64, 8, "video/x-bayer, format=gbrg, width=64, height=8, varlo-format=SGBRG8"},
    {3, 64, 8, "video/x-bayer, format=grbg, width=64, height=8, varlo-format=SGRBG8"},
    {4, 64, 8, "video/x-bayer, format=rggb, width=64, height=8, varlo-format=SRGGB8"},
    {5, 64, 8, "video/x-raw, format=GRAY16_LE, width=64, height=8, bayer-order=grbg, "
     "varlo-format=SGRBG10, interlace-mode=progressive"},
    {6, 64, 8, "video/x-raw, format=GRAY16_LE, width=64, height=8, bayer-order=rggb, "
     "varlo-format=SRGGB10, interlace-mode=progressive"},
    {7, 64, 8, "video/x-raw, format=GRAY16_LE, width=64, height=8, bayer-order=bggr, "
     "varlo-format=SBGGR10, interlace-mode=progressive"},
    {8, 64, 8, "video/x-raw, format=GRAY16_LE, width=64, height=8, bayer-order=gbrg, "
     "varlo-format=SGBRG10, interlace-mode=progressive"},
    {9, 64, 8, "video/x-bayer, format=grbg, width=64, height=8, varlo-format=SGRBG10_DPCM8"},
    {10, 64, 8, "video/x-bayer, format=rggb, width=64, height=8, varlo-format=SRGGB10_DPCM8"},
    {11, 64, 8, "video/x-bayer, format=bggr, width=64, height=8, varlo-format=SBGGR10_DPCM8"},
    {12, 64, 8, "video/x-bayer, format=gbrg, width=64, height=8, varlo-format=SGBRG10_DPCM8"},
    {13, 64, 8, "video/x-raw, format=RGB16, width=64, height=8, varlo-format=RGB565_BE, interlace-mode=progressive"},
    {14, 64, 8, "video/x-raw, format=RGB16, width=64, height=8, varlo-format=RGB565, interlace-mode=progressive"},
    {15, 64, 8, "video/x-raw, format=UYVY, width=64, height=8, "
     "varlo-format=UYVY, colorimetry=bt601, interlace-mode=progressive"},
    {16, 64, 8, "video/x-raw, format=YUY2, width=64, height=8, "
     "varlo-format=YUYV, colorimetry=bt601, interlace-mode=progressive"},
    {1, 30, 6, "video/x-bayer, format=bggr, width=30, height=6, varlo-format=SBGGR8"},
    {11, 30, 6, "video/x-bayer, format=bggr, width=30, height=6, varlo-format=SBGGR10_DPCM8"},
    {13, 31, 5, "video/x-raw, format=RGB16, width=31, height=5, varlo-format=RGB565_BE, interlace-mode=progressive"},
    {15, 30, 6, "video/x-raw, format=UYVY, width=30, height=6, "
     "varlo-format=UYVY, colorimetry=bt601, interlace-mode=progressive"},
};

TEST_F(VarloSrcTest, EachFormatGivesItsCapsAndThePatternFrames) {
  for (const CapsCase& c : kCapsCases) {
    SCOPED_TRACE("FORMAT " + std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const uint32_t sentBefore = board_->picturesSent();
    Harness h = harness(writeSteps(c.width, c.height, c.format), 2);
    play(h.get());
    for (uint32_t n = 1; n <= 2; ++n) {
      Buffer buffer(gst_harness_pull(h.get()));
      ASSERT_TRUE(buffer) << "buffer " << n;
      EXPECT_EQ(bytesOf(buffer.get()), expectedBuffer(c.width, c.height, c.format, sentBefore + n)) << "buffer " << n;
    }
    Caps caps(gst_pad_get_current_caps(h->sinkpad));
    Caps expected(gst_caps_from_string(
        (std::string(c.caps) + ", framerate=(fraction)0/1, pixel-aspect-ratio=(fraction)1/1").c_str()));
    ASSERT_TRUE(caps);
    EXPECT_TRUE(gst_caps_is_equal(caps.get(), expected.get())) << gst_caps_to_string(caps.get());
    EXPECT_TRUE(waitForEos(h.get()));
    h.reset();
    dropMessages();
  }
}

// num-buffers pictures of the example's size, each a whole pattern frame
// in order, stamped with the pipeline clock and the host's wall clock, then EOS.
TEST_F(VarloSrcTest, StreamsNumBuffersPicturesThenEos) {
  constexpr int kBuffers = 4;
  Harness h = harness(writeSteps(2592, 1944, 5), kBuffers, "Stream");
  GstCaps* unixReference = gst_caps_new_empty_simple("timestamp/x-unix");
  const GstClockTime startedAt = GstClockTime(g_get_real_time()) * GST_USECOND;
  play(h.get());
  GstClockTime previous = 0, previousWall = startedAt;
  for (int n = 0; n < kBuffers; ++n) {
    Buffer buffer(gst_harness_pull(h.get()));
    const GstClockTime pulledAt = GstClockTime(g_get_real_time()) * GST_USECOND;
    ASSERT_TRUE(buffer) << "buffer " << n;
    ASSERT_EQ(gst_buffer_get_size(buffer.get()), 2592u * 1944u * 2u);
    const std::vector<uint8_t> bytes = bytesOf(buffer.get());
    EXPECT_EQ(sim::verifyTestPattern(bytes, 2592, 1944, 5), std::optional<uint32_t>(n + 1)) << "buffer " << n;
    EXPECT_EQ(GST_BUFFER_OFFSET(buffer.get()), guint64(n));
    ASSERT_TRUE(GST_BUFFER_PTS_IS_VALID(buffer.get()));
    if (n > 0) {
      EXPECT_GT(GST_BUFFER_PTS(buffer.get()), previous);
    }
    previous = GST_BUFFER_PTS(buffer.get());
    const GstReferenceTimestampMeta* wall = gst_buffer_get_reference_timestamp_meta(buffer.get(), unixReference);
    ASSERT_NE(wall, nullptr) << "buffer " << n;
    EXPECT_GE(wall->timestamp, previousWall) << "buffer " << n;
    EXPECT_LE(wall->timestamp, pulledAt) << "buffer " << n;
    previousWall = wall->timestamp;
  }
  gst_caps_unref(unixReference);
  EXPECT_TRUE(waitForEos(h.get()));
  EXPECT_EQ(gst_harness_buffers_in_queue(h.get()), 0u);
  EXPECT_EQ(board_->picturesSent(), uint32_t(kBuffers));
}

struct TenBitCase {
  const char* tenBit;
  uint32_t format, width, height;
  const char* caps;
};

// The 10-bit samples of the pattern frame `counter` as "ten-bit" gives them:
// top8 their top 8 bits, msb scaled to 16 bits (a word's bits above the
// sample, as in the trailer's bytes, are not part of it); lines padded to 4
// bytes.
std::vector<uint8_t> expectedTenBit(const TenBitCase& c, uint32_t counter) {
  const std::vector<uint8_t> frame = sim::makeTestPattern(c.width, c.height, c.format, counter);
  const bool top8 = std::string(c.tenBit) == "top8";
  const size_t stride = (size_t(c.width) * (top8 ? 1 : 2) + 3) / 4 * 4;
  std::vector<uint8_t> out(stride * c.height, 0);
  for (size_t y = 0; y < c.height; ++y) {
    for (size_t x = 0; x < c.width; ++x) {
      const size_t at = 2 * (y * c.width + x);
      const unsigned v = (frame[at] | frame[at + 1] << 8) & 0x3FF;
      if (top8) {
        out[y * stride + x] = uint8_t(v >> 2);
      } else {
        const unsigned w = v << 6 | v >> 4;
        out[y * stride + 2 * x] = uint8_t(w);
        out[y * stride + 2 * x + 1] = uint8_t(w >> 8);
      }
    }
  }
  return out;
}

// ten-bit=top8 gives the 10-bit Bayer FORMATs as 8-bit Bayer of their top 8
// bits (what bayer2rgb takes), ten-bit=msb as 16-bit grey scaled to the full
// 16 bits; the default stays the samples as sent (above).
TEST_F(VarloSrcTest, TenBitGivesTop8BayerOrGreyScaledTo16Bits) {
  const TenBitCase cases[] = {
      {"top8", 5, 64, 8, "video/x-bayer, format=grbg, width=64, height=8, varlo-format=SGRBG10"},
      {"top8", 6, 64, 8, "video/x-bayer, format=rggb, width=64, height=8, varlo-format=SRGGB10"},
      {"top8", 7, 64, 8, "video/x-bayer, format=bggr, width=64, height=8, varlo-format=SBGGR10"},
      {"top8", 8, 30, 6, "video/x-bayer, format=gbrg, width=30, height=6, varlo-format=SGBRG10"},
      {"msb", 5, 64, 8,
       "video/x-raw, format=GRAY16_LE, width=64, height=8, bayer-order=grbg, varlo-format=SGRBG10, "
       "interlace-mode=progressive"},
      {"msb", 8, 31, 5,
       "video/x-raw, format=GRAY16_LE, width=31, height=5, bayer-order=gbrg, varlo-format=SGBRG10, "
       "interlace-mode=progressive"},
  };
  for (const TenBitCase& c : cases) {
    SCOPED_TRACE(std::string(c.tenBit) + " FORMAT " + std::to_string(c.format) + " " + std::to_string(c.width) +
                 "x" + std::to_string(c.height));
    const uint32_t sentBefore = board_->picturesSent();
    Harness h = harness(writeSteps(c.width, c.height, c.format), 2);
    gst_util_set_object_arg(G_OBJECT(h->element), "ten-bit", c.tenBit);
    play(h.get());
    for (uint32_t n = 1; n <= 2; ++n) {
      Buffer buffer(gst_harness_pull(h.get()));
      ASSERT_TRUE(buffer) << "buffer " << n;
      EXPECT_EQ(bytesOf(buffer.get()), expectedTenBit(c, sentBefore + n)) << "buffer " << n;
    }
    Caps caps(gst_pad_get_current_caps(h->sinkpad));
    Caps expected(gst_caps_from_string(
        (std::string(c.caps) + ", framerate=(fraction)0/1, pixel-aspect-ratio=(fraction)1/1").c_str()));
    ASSERT_TRUE(caps);
    EXPECT_TRUE(gst_caps_is_equal(caps.get(), expected.get())) << gst_caps_to_string(caps.get());
    EXPECT_TRUE(waitForEos(h.get()));
    h.reset();
    dropMessages();
  }
}

// The board by its USB location text, in any case, or by its serial.
TEST_F(VarloSrcTest, OpensTheBoardAtALocationOrOfASerial) {
  sim::BoardModel& second = server_->addBoard({"G1", "Port_#0002.Hub_#0001"});
  for (const char* property : {"location", "serial"}) {
    SCOPED_TRACE(property);
    const uint32_t before = second.picturesSent();
    Harness h = harness(writeSteps(64, 8, 1), 1);
    g_object_set(h->element, property, std::string(property) == "serial" ? "G1" : "PORT_#0002.hub_#0001", nullptr);
    play(h.get());
    Buffer buffer(gst_harness_pull(h.get()));
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(waitForEos(h.get()));
    EXPECT_EQ(second.picturesSent(), before + 1);
    EXPECT_EQ(board_->picturesSent(), 0u);
  }
}

// Two elements stream two boards side by side; a board already streaming
// is refused to a third.
TEST_F(VarloSrcTest, ElementsStreamTheirOwnBoards) {
  sim::BoardModel& second = server_->addBoard({"G1", "Port_#0002.Hub_#0001"});
  const std::string steps = writeSteps(64, 8, 16);
  Harness first = harness(steps, -1);
  Harness other = harness(steps, -1);
  g_object_set(other->element, "board", 1, nullptr);
  play(first.get());
  play(other.get());
  for (int n = 0; n < 3; ++n) {
    for (GstHarness* h : {first.get(), other.get()}) {
      Buffer buffer(gst_harness_pull(h));
      ASSERT_TRUE(buffer);
      EXPECT_TRUE(sim::verifyTestPattern(bytesOf(buffer.get()), 64, 8, 16).has_value());
    }
  }
  EXPECT_GE(board_->picturesSent(), 3u);
  EXPECT_GE(second.picturesSent(), 3u);

  GstElement* third = gst_element_factory_make("varlosrc", nullptr);
  std::unique_ptr<GstElement, ObjectDeleter> owner(GST_ELEMENT(gst_object_ref_sink(third)));
  g_object_set(third, "board", 1, "steps", steps.c_str(), "step", "stream.txt", nullptr);
  gst_element_set_bus(third, bus_.get());
  EXPECT_EQ(gst_element_set_state(third, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_NE(nextError().find("board 1 is streaming in another varlosrc"), std::string::npos);
  gst_element_set_state(third, GST_STATE_NULL);
}

struct StartErrorCase {
  const char* name;
  int board;
  const char* location;
  bool steps;
  const char* step;
  uint32_t format;
  const char* error;
  bool control = false;  // the step is a control step
  bool inUse = false;    // another program holds the board
};

TEST_F(VarloSrcTest, StartFailsWithTheReasonOnTheBus) {
  const StartErrorCase cases[] = {
      {"no step directory", 0, "", false, "stream.txt", 1, "set \"steps\""},
      {"no step", 0, "", true, "", 1, "set \"steps\""},
      {"unknown step", 0, "", true, "Nope", 1, "no step \"Nope\""},
      {"no such board", 3, "", true, "stream.txt", 1,
       "no board 3 among the 1 found: board 0 (serial G0, location port_#0001.hub_#0001)"},
      {"no such location", 0, "Port_#0009.Hub_#0001", true, "stream.txt", 1, "no board at USB location"},
      {"no picture", 0, "", true, "stream.txt", 0, "gives no picture"},
      {"a control step", 0, "", true, "Stream", 1,
       "step \"Stream\" is a control step, which gives no picture; choose a stream step", true},
      {"held by another program", 0, "", true, "stream.txt", 1,
       "cannot open board 0: in use by another program (result -9)", false, true},
  };
  for (const StartErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    board_->setRefuseOpen(c.inUse);
    GstElement* source = gst_element_factory_make("varlosrc", nullptr);
    ASSERT_NE(source, nullptr);
    std::unique_ptr<GstElement, ObjectDeleter> owner(GST_ELEMENT(gst_object_ref_sink(source)));
    const std::string steps = c.steps ? writeSteps(64, 8, c.format, c.control) : "";
    g_object_set(source, "board", c.board, "location", c.location, "steps", steps.c_str(), "step", c.step, nullptr);
    gst_element_set_bus(source, bus_.get());
    const uint32_t sentBefore = board_->picturesSent();
    EXPECT_EQ(gst_element_set_state(source, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    const std::string error = nextError();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(board_->picturesSent(), sentBefore);
    gst_element_set_state(source, GST_STATE_NULL);
    dropMessages();
  }
  board_->setRefuseOpen(false);
}

// A board plugged in while another streams is found at once by its serial
// and by its location (the board table grows; it is not searched anew), and
// the stream already running goes on, picture after picture.
TEST_F(VarloSrcTest, FindsABoardPluggedInWhileAnotherStreams) {
  const std::string steps = writeSteps(64, 8, 16);
  Harness first = harness(steps, -1);
  play(first.get());
  std::optional<uint32_t> lastPicture;
  auto nextOfFirst = [&] {
    Buffer buffer(gst_harness_pull(first.get()));
    ASSERT_TRUE(buffer);
    const std::optional<uint32_t> counter = sim::verifyTestPattern(bytesOf(buffer.get()), 64, 8, 16);
    ASSERT_TRUE(counter.has_value());
    if (lastPicture) {
      EXPECT_EQ(*counter, *lastPicture + 1);
    }
    lastPicture = counter;
  };
  nextOfFirst();
  struct Late {
    const char* property;
    const char* value;
    sim::BoardIdentity identity;
  };
  const Late lateBoards[] = {
      {"serial", "G1", {"G1", "Port_#0002.Hub_#0001"}},
      {"location", "port_#0003.HUB_#0001", {"G2", "Port_#0003.Hub_#0001"}},
  };
  for (const Late& l : lateBoards) {
    SCOPED_TRACE(l.property);
    sim::BoardModel& late = server_->addBoard(l.identity);
    Harness second = harness(steps, 2);
    g_object_set(second->element, l.property, l.value, nullptr);
    play(second.get());
    for (int n = 1; n <= 2; ++n) {
      Buffer buffer(gst_harness_pull(second.get()));
      ASSERT_TRUE(buffer);
      EXPECT_EQ(sim::verifyTestPattern(bytesOf(buffer.get()), 64, 8, 16), std::optional<uint32_t>(n));
      nextOfFirst();
    }
    EXPECT_TRUE(waitForEos(second.get()));
    EXPECT_EQ(late.picturesSent(), 2u);
    second.reset();
    nextOfFirst();
  }
}

// A steps file that gives no step is named as such, not as a missing step;
// one that names a script that cannot be read is not streamed from.
TEST_F(VarloSrcTest, AStepsFileThatGivesNoStepIsNamed) {
  const std::string script = writeSteps(64, 8, 1);  // writes stream.txt beside it
  const auto folder = steps_.path();
  writeText(folder / "empty.cfg", "");
  writeText(folder / "gap.cfg", "[Varlo test steps Configure]\nstream.txt\nmissing.txt\n");
  const struct {
    std::string what, path, error;
  } cases[] = {
      {"missing", (folder / "none.cfg").string(), "cannot read the steps file \"" + (folder / "none.cfg").string()},
      {"empty", (folder / "empty.cfg").string(), "\"" + (folder / "empty.cfg").string() + "\" lists no step"},
      {"a script", (folder / "stream.txt").string(), "\"" + (folder / "stream.txt").string() + "\" lists no step"},
      // The step asked for loads, but another step of the file would hold nothing.
      {"a missing script", (folder / "gap.cfg").string(), "missing.txt\" cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GstElement* source = gst_element_factory_make("varlosrc", nullptr);
    ASSERT_NE(source, nullptr);
    std::unique_ptr<GstElement, ObjectDeleter> owner(GST_ELEMENT(gst_object_ref_sink(source)));
    g_object_set(source, "board", 0, "steps", c.path.c_str(), "step", "stream.txt", nullptr);
    gst_element_set_bus(source, bus_.get());
    EXPECT_EQ(gst_element_set_state(source, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    const std::string error = nextError();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    gst_element_set_state(source, GST_STATE_NULL);
    dropMessages();
  }
}

// A board pulled out between pictures or in the middle of one ends the
// stream with an error on the bus and EOS downstream.
TEST_F(VarloSrcTest, ABoardPulledOutEndsTheStreamWithAnError) {
  for (const bool midFrame : {false, true}) {
    SCOPED_TRACE(midFrame ? "cable pulled mid-picture" : "board removed while streaming");
    const size_t frameBytes = 640 * 480 * 2;
    if (midFrame) board_->disconnectAtPicture(frameBytes / 2);
    Harness h = harness(writeSteps(640, 480, 6), -1);
    play(h.get());
    if (!midFrame) {
      for (int n = 0; n < 2; ++n) {
        Buffer buffer(gst_harness_pull(h.get()));
        ASSERT_TRUE(buffer);
        EXPECT_TRUE(sim::verifyTestPattern(bytesOf(buffer.get()), 640, 480, 6).has_value());
      }
      server_->removeBoard("G0");
    }
    const std::string error = nextError();
    EXPECT_NE(error.find("pulled out"), std::string::npos) << error;
    EXPECT_TRUE(waitForEos(h.get()));
    // Whatever came before the error was whole.
    while (Buffer buffer{gst_harness_try_pull(h.get())})
      EXPECT_TRUE(sim::verifyTestPattern(bytesOf(buffer.get()), 640, 480, 6).has_value());
    h.reset();
    dropMessages();
    if (!midFrame) board_ = &server_->addBoard({"G0", "Port_#0001.Hub_#0001"});
  }
}

// Stopping while a picture is held back on the board, then streaming again:
// the element comes back with whole pictures.
TEST_F(VarloSrcTest, StopsWhileAPictureIsInFlightAndStreamsAgain) {
  for (const GstState down : {GST_STATE_NULL, GST_STATE_READY}) {
    SCOPED_TRACE(gst_element_state_get_name(down));
    board_->stallPicture(640 * 480, std::chrono::milliseconds(300));
    const uint32_t sentBefore = board_->picturesSent();
    Harness h = harness(writeSteps(640, 480, 15), -1);
    play(h.get());
    // The first picture is asked for and held back halfway.
    while (board_->picturesSent() == sentBefore) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gst_element_set_state(h->element, down), GST_STATE_CHANGE_SUCCESS);
    EXPECT_NE(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (int n = 0; n < 3; ++n) {
      Buffer buffer(gst_harness_pull(h.get()));
      ASSERT_TRUE(buffer) << "buffer " << n;
      EXPECT_TRUE(sim::verifyTestPattern(bytesOf(buffer.get()), 640, 480, 15).has_value()) << "buffer " << n;
    }
    EXPECT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    h.reset();
    dropMessages();
  }
}

}  // namespace
}  // namespace varlo::test
