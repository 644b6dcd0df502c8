/*
 * Implements the varlosrc push source as a GObject whose instance holds a C++ SourceState, built
 * in place at init and destroyed by hand in finalize. start copies the properties under the
 * settings mutex, opens a StreamSession, picks a StreamFormat for its picture shape and ten-bit
 * mode, and hands the session to a FrameGrabber. It then publishes the format pointer, which caps,
 * allocation, fill and latency answers all test. fill wraps each pool buffer in a shared
 * MappedBuffer and runs one grab on the grabber, going through a scratch frame when the pipe
 * layout differs. stop parks the grabber in retiring until the next start or finalize destroys it.
 */
#include "varlo_src.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "stream_session.h"
#include "frame_grabber.h"
#include "picture_format.h"

// Every GST_ log call in this file goes to the varlosrc category that plugin_init registers.
GST_DEBUG_CATEGORY_STATIC(varlo_src_debug);
#define GST_CAT_DEFAULT varlo_src_debug

namespace {

using varlo::gst::StreamSession;
using varlo::gst::FrameGrabber;
using varlo::gst::GrabError;
using varlo::gst::PictureShape;
using varlo::gst::SessionRequest;
using varlo::gst::StreamFormat;
using varlo::gst::TenBit;

// The link a board is on when nothing was measured yet: USB 3, about 400 MB/s.
constexpr double kAssumedBytesPerSecond = 400e6;

// A buffer mapped for writing, held by a grab until it is done with it.
class MappedBuffer {
 public:
  // The buffer is referenced only when the map succeeded, so the destructor's unmap and unref stay
  // paired with it; a wrapper that failed to map owns nothing.
  explicit MappedBuffer(GstBuffer* buffer) : buffer_(buffer) {
    mapped_ = gst_buffer_map(buffer, &map_, GST_MAP_WRITE);
    if (mapped_) gst_buffer_ref(buffer_);
  }
  ~MappedBuffer() {
    if (!mapped_) return;
    gst_buffer_unmap(buffer_, &map_);
    gst_buffer_unref(buffer_);
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  bool mapped() const { return mapped_; }
  uint8_t* data() { return map_.data; }
  size_t size() const { return map_.size; }

 private:
  GstBuffer* buffer_;
  GstMapInfo map_{};
  bool mapped_ = false;
};

// The element's own state, beside its GObject parts.
struct SourceState {
  // The grab threads end first: a grab in flight uses the scratch buffers.
  ~SourceState() {
    // These resets run in the destructor body, before any member is destroyed; members go in
    // reverse order, so pipeFrame and samples (declared later) would otherwise be freed while a
    // grab could still write into them.
    grabber.reset();
    retiring.reset();
  }

  // Guards only request and tenBit, which property calls write from the application's thread while
  // start copies them.
  std::mutex settingsMutex;
  SessionRequest request;  // the properties
  TenBit tenBit = TenBit::Raw;

  // While started: the stream's format (set after the shape, read from any
  // thread) and the thread that grabs.
  std::atomic<const StreamFormat*> format{nullptr};
  // Copied from the session in start before format is published; getCaps, decideAllocation, fill
  // and query read it only once format is non-null.
  PictureShape shape;
  std::unique_ptr<FrameGrabber> grabber;
  // The last run's grab thread, closing its board after its last grab; a
  // new start and finalizing wait for it.
  std::unique_ptr<FrameGrabber> retiring;
  // Used on the grab thread only: the frame as it came, when the buffer's
  // layout differs.
  std::vector<uint8_t> pipeFrame;
  // Handed to convertFrame for every converted frame, so its storage carries over from one picture
  // to the next.
  std::vector<uint16_t> samples;
  // Duration of the last successful grab, written by fill and read by the latency query; 0 until
  // the first picture arrives, which makes query fall back to the assumed link speed.
  std::atomic<uint64_t> lastGrabNs{0};
  // Pictures pushed since start: it supplies the buffer offsets and the number in a read error.
  uint64_t frames = 0;
};

}  // namespace

// The GstPushSrc parent must come first for the GObject casts; state is raw storage that
// gst_varlo_src_init constructs with placement new.
struct _GstVarloSrc {
  GstPushSrc parent;
  SourceState state;
};

G_DEFINE_TYPE(GstVarloSrc, gst_varlo_src, GST_TYPE_PUSH_SRC)

namespace {

// Ids start after PROP_0 because GObject reserves property id 0.
enum { PROP_0, PROP_BOARD, PROP_SERIAL, PROP_LOCATION, PROP_STEPS, PROP_STEP, PROP_TEN_BIT };

// The values of "ten-bit", by their nicks.
GType tenBitType() {
  // Registered once, on the first call from class_init, through a function-local static; the
  // values mirror TenBit, and the table ends with the all-null entry GLib requires.
  static const GType type = [] {
    static const GEnumValue values[] = {
        {int(TenBit::Raw), "GRAY16_LE, the 10-bit sample in the low bits, as the board sends it", "raw"},
        {int(TenBit::Msb), "GRAY16_LE, the sample scaled to the full 16 bits (v << 6 | v >> 4)", "msb"},
        {int(TenBit::Top8), "8-bit Bayer (video/x-bayer) of the sample's top 8 bits, as bayer2rgb takes it", "top8"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("GstVarloTenBit", values);
  }();
  return type;
}

SourceState& stateOf(gpointer object) { return GST_VARLO_SRC(object)->state; }

// Trailing newlines and carriage returns are stripped so each loader line becomes one debug line,
// e.g. "done\r\n" logs as "load: done".
void logLoadLine(const char* line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  GST_INFO("load: %s", text.c_str());
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  SourceState& state = stateOf(object);
  std::lock_guard lock(state.settingsMutex);
  // Maps a NULL string to an empty one, so setting a property to NULL clears the field.
  auto text = [value] {
    const char* s = g_value_get_string(value);
    return std::string(s ? s : "");
  };
  switch (id) {
    case PROP_BOARD: state.request.board = g_value_get_int(value); break;
    case PROP_SERIAL: state.request.serial = text(); break;
    case PROP_LOCATION: state.request.location = text(); break;
    case PROP_STEPS: state.request.steps = text(); break;
    case PROP_STEP: state.request.step = text(); break;
    // GObject checks enum values against the registered table before this call, so only TenBit
    // values arrive.
    case PROP_TEN_BIT: state.tenBit = TenBit(g_value_get_enum(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  SourceState& state = stateOf(object);
  std::lock_guard lock(state.settingsMutex);
  switch (id) {
    case PROP_BOARD: g_value_set_int(value, state.request.board); break;
    case PROP_SERIAL: g_value_set_string(value, state.request.serial.c_str()); break;
    case PROP_LOCATION: g_value_set_string(value, state.request.location.c_str()); break;
    case PROP_STEPS: g_value_set_string(value, state.request.steps.c_str()); break;
    case PROP_STEP: g_value_set_string(value, state.request.step.c_str()); break;
    case PROP_TEN_BIT: g_value_set_enum(value, int(state.tenBit)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// The destructor is run by hand because GObject frees the instance memory itself; the state goes
// first, ending the grab threads, and only then does the parent class finalize.
void finalize(GObject* object) {
  stateOf(object).~SourceState();
  G_OBJECT_CLASS(gst_varlo_src_parent_class)->finalize(object);
}

gboolean start(GstBaseSrc* base) {
  SourceState& state = stateOf(base);
  // Destroys the previous run's parked grabber before a new session opens, so the old board has
  // closed first.
  state.retiring.reset();
  SessionRequest request;
  TenBit tenBit;
  {
    // The properties are copied under the lock and the rest of start works on the copy, so a
    // concurrent property change cannot alter a half-opened session.
    std::lock_guard lock(state.settingsMutex);
    request = state.request;
    tenBit = state.tenBit;
  }
  std::string error;
  // Opening also loads the step directory and runs the step; the loader's progress lines go to the
  // debug log through logLoadLine.
  std::unique_ptr<StreamSession> session = StreamSession::open(request, logLoadLine, error);
  if (!session) {
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  const PictureShape shape = session->shape();
  const StreamFormat* format = varlo::gst::findStreamFormat(shape.format, tenBit);
  // A known FORMAT alone is not enough: the bytes per pixel on the pipe must also match the
  // StreamFormat, since buffer sizes and conversion are derived from it.
  if (!format || format->pipeBytesPerPixel != uint32_t(shape.bytesPerPixel)) {
    GST_ELEMENT_ERROR(base, RESOURCE, SETTINGS,
                      ("step \"%s\" gives pictures in FORMAT %u, which has no caps", request.step.c_str(),
                       shape.format),
                      (nullptr));
    return FALSE;
  }
  GST_INFO_OBJECT(base, "board %d, step \"%s\": %ux%u FORMAT %u %s", session->board(), request.step.c_str(),
                  shape.width, shape.height, shape.format, format->name);
  state.shape = shape;
  // An empty pipeFrame marks the direct case, in which fill grabs straight into the pool buffer;
  // otherwise it holds one raw frame of shape.frameBytes() for convertFrame.
  state.pipeFrame.assign(varlo::gst::isDirect(*format, shape.width) ? 0 : shape.frameBytes(), 0);
  state.lastGrabNs = 0;
  state.frames = 0;
  gst_base_src_set_blocksize(base, guint(varlo::gst::bufferBytes(*format, shape.width, shape.height)));
  state.grabber = std::make_unique<FrameGrabber>(std::move(session));
  // format is stored last because other threads test it: anyone who sees it set also finds shape,
  // pipeFrame and grabber ready.
  state.format = format;
  return TRUE;
}

gboolean stop(GstBaseSrc* base) {
  SourceState& state = stateOf(base);
  if (state.grabber) {
    // The grabber is not destroyed here; after finish it waits in retiring until the next start or
    // finalize destroys it.
    state.grabber->finish();
    state.retiring = std::move(state.grabber);
  }
  // With no format, getCaps falls back to the template caps and fill returns FLUSHING.
  state.format = nullptr;
  return TRUE;
}

GstCaps* getCaps(GstBaseSrc* base, GstCaps* filter) {
  SourceState& state = stateOf(base);
  const StreamFormat* format = state.format;
  // Fixed caps for the running step's shape while started, template caps otherwise; a filter is
  // intersected with its own order first and the unfiltered caps are released.
  GstCaps* caps = format ? varlo::gst::makeCaps(*format, state.shape.width, state.shape.height)
                         : gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  if (filter) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

// A pool of our own, its buffers one frame each: streaming allocates nothing.
gboolean decideAllocation(GstBaseSrc* base, GstQuery* query) {
  SourceState& state = stateOf(base);
  const StreamFormat* format = state.format;
  // Not started: refusing ends the negotiation.
  if (!format) return FALSE;
  GstCaps* caps = nullptr;
  gst_query_parse_allocation(query, &caps, nullptr);
  const guint size = guint(varlo::gst::bufferBytes(*format, state.shape.width, state.shape.height));
  guint min = 0, max = 0;
  if (gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_parse_nth_allocation_pool(query, 0, nullptr, nullptr, &min, &max);
  }
  // At least two buffers, so one can be filled while downstream still holds the other; a
  // downstream max below that is raised to it, and max 0 stays "no limit". E.g. a proposal of min
  // 1, max 1 becomes 2 and 2.
  min = MAX(min, 2u);
  if (max != 0 && max < min) max = min;
  GstBufferPool* pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, caps, size, min, max);
  if (!gst_buffer_pool_set_config(pool, config)) {
    gst_object_unref(pool);
    GST_ELEMENT_ERROR(base, RESOURCE, SETTINGS, ("no buffer pool for frames of %u bytes", size), (nullptr));
    return FALSE;
  }
  // Our pool replaces the first proposed pool, since GstBaseSrc takes the first one from the
  // query, and is added when none was proposed.
  if (gst_query_get_n_allocation_pools(query) > 0)
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
  else
    gst_query_add_allocation_pool(query, pool, size, min, max);
  // The query keeps its own reference to the pool.
  gst_object_unref(pool);
  return TRUE;
}

// The caps that name the reference of a wall-clock timestamp meta.
GstCaps* unixTimestampCaps() {
  // Created on first use and shared by every buffer's timestamp meta.
  static GstCaps* const caps = gst_caps_new_empty_simple("timestamp/x-unix");
  return caps;
}

GstFlowReturn fill(GstPushSrc* push, GstBuffer* buffer) {
  SourceState& state = stateOf(push);
  const StreamFormat* format = state.format;
  // Not started, or already stopped: the streaming thread stops without an error.
  if (!state.grabber || !format) return GST_FLOW_FLUSHING;
  // Shared because the work can still run after fill has returned on a flush; whoever drops the
  // last reference unmaps and unrefs the buffer.
  auto target = std::make_shared<MappedBuffer>(buffer);
  const size_t needed = varlo::gst::bufferBytes(*format, state.shape.width, state.shape.height);
  if (!target->mapped() || target->size() < needed) {
    GST_ELEMENT_ERROR(push, RESOURCE, FAILED, ("a buffer of %zu bytes cannot take the frame", target->size()),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  // The grab may outlive this call (a flush): it keeps what it uses.
  FrameGrabber::Work work = [&state, format, shape = state.shape,
                             target = std::move(target)](StreamSession& session) -> GrabError {
    // Direct layout: the grab writes into the pool buffer itself; otherwise into pipeFrame,
    // converted into the buffer only when the grab succeeded.
    if (state.pipeFrame.empty()) return session.grab(target->data(), target->size());
    GrabError error = session.grab(state.pipeFrame.data(), state.pipeFrame.size());
    if (error.empty())
      varlo::gst::convertFrame(*format, shape.width, shape.height, state.pipeFrame.data(), target->data(),
                               state.samples);
    return error;
  };
  const GstClockTime began = gst_util_get_timestamp();
  GrabError error;
  // A Flushing outcome means unlock was called; the buffer is not stamped and error is not read.
  if (state.grabber->run(std::move(work), error) == FrameGrabber::Outcome::Flushing) return GST_FLOW_FLUSHING;
  if (!error.empty()) {
    // frames + 1 is the 1-based number of the failed picture, so a failure on the first one reads
    // "picture 1".
    GST_ELEMENT_ERROR(push, RESOURCE, READ, ("picture %" G_GUINT64_FORMAT ": %s", state.frames + 1, error.c_str()),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  // Only successful grabs update the time the latency query reports.
  state.lastGrabNs = gst_util_get_timestamp() - began;
  // The host's wall clock when the picture's last byte was in, for tools
  // that match pictures with other recordings of the same moment.
  gst_buffer_add_reference_timestamp_meta(buffer, unixTimestampCaps(), GstClockTime(g_get_real_time()) * GST_USECOND,
                                          GST_CLOCK_TIME_NONE);
  // Offsets count pictures: with two already pushed, this one gets offset 2 and offset end 3.
  GST_BUFFER_OFFSET(buffer) = state.frames;
  GST_BUFFER_OFFSET_END(buffer) = ++state.frames;
  return GST_FLOW_OK;
}

gboolean unlock(GstBaseSrc* base) {
  SourceState& state = stateOf(base);
  // Makes a fill blocked in run return FLUSHING; unlockStop clears the flag again.
  if (state.grabber) state.grabber->setFlushing(true);
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* base) {
  SourceState& state = stateOf(base);
  if (state.grabber) state.grabber->setFlushing(false);
  return TRUE;
}

// A live source: its latency is the time one picture takes to come in.
gboolean query(GstBaseSrc* base, GstQuery* query) {
  SourceState& state = stateOf(base);
  // Answered here only while started; otherwise the base class answers.
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && state.format.load()) {
    GstClockTime latency = state.lastGrabNs;
    // Without a measured grab, the time is the frame's size over the assumed link speed: an
    // 8,000,000-byte frame gives 8e6 / 400e6 = 0.02 s, reported as both minimum and maximum.
    if (latency == 0) latency = GstClockTime(double(state.shape.frameBytes()) / kAssumedBytesPerSecond * GST_SECOND);
    gst_query_set_latency(query, TRUE, latency, latency);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(gst_varlo_src_parent_class)->query(base, query);
}

}  // namespace

static void gst_varlo_src_class_init(GstVarloSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);

  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = finalize;
  // GST_PARAM_MUTABLE_READY: properties may change only in NULL or READY, since start reads them
  // once.
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object, PROP_BOARD,
      g_param_spec_int("board", "Board", "Index of the board among those found (when serial and location are not set)",
                       0, G_MAXINT, 0, flags));
  g_object_class_install_property(
      object, PROP_SERIAL,
      g_param_spec_string("serial", "Serial",
                          "The board with this serial, as \"varlo boards\" lists it: stable across re-plugs", nullptr,
                          flags));
  g_object_class_install_property(
      object, PROP_LOCATION,
      g_param_spec_string("location", "USB location",
                          "The board at this USB location text, as \"varlo boards\" lists it (any case)", nullptr,
                          flags));
  g_object_class_install_property(
      object, PROP_STEPS,
      g_param_spec_string("steps", "Step directory", "Step directory file to load into the board before streaming",
                          nullptr, flags));
  g_object_class_install_property(
      object, PROP_STEP,
      g_param_spec_string("step", "Step", "The stream step to run before streaming, by display or file name",
                          nullptr, flags));
  g_object_class_install_property(
      object, PROP_TEN_BIT,
      g_param_spec_enum("ten-bit", "10-bit Bayer",
                        "How the 10-bit Bayer FORMATs (5-8) go out: raw (GRAY16_LE, low bits), msb (GRAY16_LE "
                        "scaled to 16 bits) or top8 (8-bit Bayer for bayer2rgb)",
                        tenBitType(), int(TenBit::Raw), flags));

  gst_element_class_set_static_metadata(element, "Varlo H6W2 board source", "Source/Video",
                                        "Pictures of a MIPI camera sensor on a Varlo H6W2 capture board",
                                        VARLO_GST_AUTHOR);
  // The pad template takes its own reference to the caps, so ours is released.
  GstCaps* caps = varlo::gst::makeTemplateCaps();
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  base->start = start;
  base->stop = stop;
  base->get_caps = getCaps;
  base->decide_allocation = decideAllocation;
  base->unlock = unlock;
  base->unlock_stop = unlockStop;
  base->query = query;
  push->fill = fill;
}

static void gst_varlo_src_init(GstVarloSrc* self) {
  // Pairs with the destructor call in finalize.
  new (&self->state) SourceState();
  GstBaseSrc* base = GST_BASE_SRC(self);
  // A live source in time format whose buffers basesrc stamps with the running time when fill is
  // called.
  gst_base_src_set_live(base, TRUE);
  gst_base_src_set_format(base, GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(base, TRUE);
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(varlo_src_debug, "varlosrc", 0, "Varlo H6W2 board source");
  // GST_RANK_NONE keeps the element from being autoplugged; it must be named in a pipeline.
  return gst_element_register(plugin, "varlosrc", GST_RANK_NONE, GST_TYPE_VARLO_SRC);
}

#define PACKAGE "varlo-h6w2"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, varlo, "Varlo H6W2 capture board source", plugin_init,
                  VARLO_GST_VERSION, "Proprietary", "varlo-h6w2", "https://localhost/varlo-h6w2")
