/*
 * Emulates the board at the USB transfer level: hostWrite collects the bytes the host writes,
 * consumeFrames cuts them into checksummed frames, and answer routes each frame to the firmware,
 * to grabImage or to a queued raw answer, then queues the response as 64-byte packets on the
 * response pipe. Reads go through takeIn, and a waker thread calls the data listener when a
 * held-back read may end. Board state is guarded by mutex_; the listener has its own mutex and is
 * called only with mutex_ released, so it can read the board again. The remaining setters shape
 * faults and picture timing for tests.
 */
#include "sim/board_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "sim/test_pattern.h"

namespace varlo::sim {
namespace {

// Frame layout both ways: 7E, code, 16-bit payload length, payload, then an 8-bit sum of the
// length bytes and payload.
constexpr uint8_t kStart = 0x7E;
constexpr uint8_t kBoardCommand = 0xFE;
constexpr uint8_t kI2cCommand = 0xFD;
constexpr size_t kPacket = 64;
// Two bulk IN pipes (81, 82) and one bulk OUT pipe (02) until setPipes replaces them.
constexpr const char* kDefaultPipes = "81:bulk,82:bulk,02:bulk";
constexpr uint8_t kResponsePipe = 0x82;
constexpr uint8_t kGrabImage = 0x20;
constexpr size_t kGrabRequestSize = 7;

// Sum modulo 256; for length bytes 00 02 and payload 05 06 the checksum is 0x0D.
uint8_t sum8(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

}  // namespace

BoardModel::BoardModel(BoardIdentity identity) : identity_(std::move(identity)) { setPipes(kDefaultPipes); }

// stopping_ is set under the lock so wakeLoop sees it once notify_all wakes it; the waker thread
// is joined before the members go away.
BoardModel::~BoardModel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (waker_.joinable()) waker_.join();
}

std::string BoardModel::describe() const {
  std::lock_guard lock(mutex_);
  char ids[48];
  std::snprintf(ids, sizeof ids, "vid=%04x\npid=%04x\n", identity_.vid, identity_.pid);
  std::string pipes;
  for (const auto& p : pipes_) {
    char item[16];
    std::snprintf(item, sizeof item, "%s%02x:", pipes.empty() ? "" : ",", p.id);
    pipes += item + p.type;
  }
  // One key=value line each for the ids, serial, location, class and pipe list, such as
  // pipes=81:bulk,82:bulk,02:bulk.
  return std::string(ids) + "serial=" + identity_.serial + "\nlocation=" + identity_.location +
         "\nclass={4d3e71de-e163-48b9-8867-820b3111459c}\npipes=" + pipes + "\n";
}

bool BoardModel::setPipes(const std::string& text) {
  std::vector<Pipe> pipes;
  size_t pos = 0;
  // Each comma-separated item must be two hex digits, a colon and a known type; one bad item
  // rejects the whole text and leaves the pipes as they were, while an empty text gives no pipes.
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? text.size() : comma + 1;
    unsigned id = 0;
    char type[16] = {};
    if (item.size() < 4 || item[2] != ':' || std::sscanf(item.c_str(), "%2x:%15s", &id, type) != 2) return false;
    std::string t = type;
    if (t != "bulk" && t != "interrupt" && t != "isochronous") return false;
    pipes.push_back({static_cast<uint8_t>(id), t});
  }
  std::lock_guard lock(mutex_);
  pipes_ = std::move(pipes);
  return true;
}

bool BoardModel::hasBulkPipe(uint8_t pipe) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : pipes_)
    if (p.id == pipe && p.type == "bulk") return true;
  return false;
}

void BoardModel::setDataListener(std::function<void()> listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = std::move(listener);
}

void BoardModel::notify() {
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_();
}

InPipe& BoardModel::inPipe(uint8_t pipe) {
  auto it = inPipes_.find(pipe);
  // Called with mutex_ held; a pipe is created the first time it is used.
  if (it == inPipes_.end()) it = inPipes_.try_emplace(pipe, pipe == kResponsePipe ? kPacket : 1024).first;
  return it->second;
}

void BoardModel::wakeAt(LinkClock::time_point when) {
  // Only moves the wake time earlier, since a due earlier pass already covers a later one; the
  // waker thread starts the first time a wake is needed. Called with mutex_ held.
  if (when >= wakeAt_) return;
  wakeAt_ = when;
  if (!waker_.joinable()) waker_ = std::thread([this] { wakeLoop(); });
  wake_.notify_all();
}

// Sleeps until the earliest time a waiting picture read may end, then lets
// the listener try the reads again.
void BoardModel::wakeLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // time_point::max() means nothing is due, so the loop waits for a notify.
    if (wakeAt_ == LinkClock::time_point::max()) {
      wake_.wait(lock);
    } else if (LinkClock::now() < wakeAt_) {
      wake_.wait_until(lock, wakeAt_);
    } else {
      // The due time is cleared before the listener runs, and mutex_ is released around notify so
      // the listener's reads can take it.
      wakeAt_ = LinkClock::time_point::max();
      lock.unlock();
      notify();
      lock.lock();
    }
  }
}

int BoardModel::hostWrite(uint8_t pipe, const uint8_t* data, size_t length, uint32_t& written) {
  written = 0;
  {
    std::lock_guard lock(mutex_);
    // A failing pipe takes nothing and reports EPIPE.
    if (failingPipes_[pipe]) return EPIPE;
    written = static_cast<uint32_t>(length);
    if (frozen_) return 0;  // taken, never handled
    rx_.insert(rx_.end(), data, data + length);
    written = static_cast<uint32_t>(length);
    consumeFrames();
  }
  // The listener runs after mutex_ is released, so it can read the answers this write produced.
  notify();
  return 0;
}

// Takes every whole frame out of the received bytes. A frame with a bad
// start byte or checksum is counted and dropped; the board then looks for
// the next start byte.
void BoardModel::consumeFrames() {
  size_t pos = 0;
  while (pos < rx_.size()) {
    if (rx_[pos] != kStart) {
      // A run of bytes before the next start byte counts as one bad frame.
      ++badFrames_;
      while (pos < rx_.size() && rx_[pos] != kStart) ++pos;
      continue;
    }
    // Fewer than four bytes, or fewer than n + 5, is a partial frame: it stays in rx_ for the next
    // write.
    if (rx_.size() - pos < 4) break;
    // A 3-byte payload makes an 8-byte frame with its checksum at offset 7.
    size_t n = size_t(rx_[pos + 2]) << 8 | rx_[pos + 3];
    if (rx_.size() - pos < n + 5) break;
    const uint8_t* frame = rx_.data() + pos;
    // The checksum covers the two length bytes and the payload.
    if (sum8(frame + 2, n + 2) != frame[4 + n]) {
      ++badFrames_;
    } else {
      ++frameCount_;
      // The oldest frame's room is reused for the newest.
      ReceivedFrame f;
      // recentFrames_ keeps at most kFrameHistory frames, oldest first.
      if (recentFrames_.size() == kFrameHistory) {
        f = std::move(recentFrames_.front());
        recentFrames_.pop_front();
      }
      f.code = frame[1];
      f.payload.assign(frame + 4, frame + 4 + n);
      recentFrames_.push_back(std::move(f));
      answer(recentFrames_.back().code, recentFrames_.back().payload);
    }
    pos += n + 5;
  }
  // Only consumed bytes are erased, so a partial frame stays at the front.
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(pos));
}

void BoardModel::answer(uint8_t code, const std::vector<uint8_t>& payload) {
  Packets packets;
  // A queued raw answer replaces the answer to the next frame of any code, in queue order.
  if (!rawAnswers_.empty()) {
    packets = std::move(rawAnswers_.front());
    rawAnswers_.pop_front();
  } else if (code == kI2cCommand) {
    packets = responsePackets(code, firmware_.i2cAnswer(payload));
  } else if (code != kBoardCommand) {
    // Codes other than boardCommand and i2cCommand get a frame with an empty payload.
    packets = responsePackets(code, {});
  } else if (!payload.empty() && payload[0] == kGrabImage) {
    // grabImage is served here because its picture goes on this model's picture pipe.
    packets = responsePackets(code, grabImage(payload));
  } else {
    packets = responsePackets(code, firmware_.answer(payload));
  }
  InPipe& pipe = inPipe(kResponsePipe);
  // A delay set by delayNextAnswer holds back only this answer's packets and is then reset to
  // zero.
  const auto leaves = LinkClock::now() + nextAnswerDelay_;
  nextAnswerDelay_ = std::chrono::microseconds(0);
  for (auto& p : packets) pipe.pushPacket(std::move(p), leaves);
}

// Answers the frame byte count and the reason byte; with a count, the test
// pattern (or the board's field) follows on the picture pipe, padded with zeros to whole blocks.
std::vector<uint8_t> BoardModel::grabImage(const std::vector<uint8_t>& request) {
  PictureShape shape = firmware_.pictureShape();
  // A request that is not exactly 7 bytes gives count 0 and kGrabBadRequest, whatever step ran.
  if (request.size() != kGrabRequestSize) shape = {0, 0, 0, 0, kGrabBadRequest};
  const uint32_t count = shape.reason == kGrabSent ? static_cast<uint32_t>(shape.frameBytes) : 0;
  // Five bytes: the frame byte count high byte first, then the reason.
  std::vector<uint8_t> out{uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count),
                           static_cast<uint8_t>(shape.reason)};
  // With pictures withheld, the count is still announced but no data is queued.
  if (count == 0 || withholdPictures_) return out;
  InPipe& pipe = inPipe(kPicturePipe);
  // Counting first numbers the first picture 1; that number goes to the field or pattern source.
  ++picturesSent_;
  pipe.pushPicture(field_ ? field_->next(shape.width, shape.height, shape.format, picturesSent_, kPictureBlock)
                          : patterns_.next(shape.width, shape.height, shape.format, picturesSent_, kPictureBlock),
                   LinkClock::now());
  return out;
}

Packets BoardModel::responsePackets(uint8_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame{kStart, code, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(sum8(frame.data() + 2, payload.size() + 2));
  // A short frame is padded with zeros after its checksum to one full packet; a longer one splits
  // into 64-byte packets with a short last one, such as 75 bytes into 64 and 11.
  if (frame.size() < kPacket) frame.resize(kPacket, 0);
  Packets packets;
  for (size_t i = 0; i < frame.size(); i += kPacket)
    packets.emplace_back(frame.begin() + static_cast<long>(i),
                         frame.begin() + static_cast<long>(std::min(frame.size(), i + kPacket)));
  return packets;
}

int BoardModel::takeIn(uint8_t pipe, uint32_t maxBytes, std::vector<uint8_t>& out, LinkClock::time_point arrival) {
  std::lock_guard lock(mutex_);
  out.clear();
  if (failingPipes_[pipe]) return EPIPE;
  // A frozen board keeps reads pending with EAGAIN.
  if (frozen_) return EAGAIN;
  InPipe::Result r = inPipe(pipe).take(maxBytes, arrival, LinkClock::now(), out);
  // Data not yet due gives a retry time, and the waker calls the listener then.
  if (r.retryAt) wakeAt(*r.retryAt);
  return r.error;
}

int BoardModel::control(const uint8_t setup[8], const uint8_t*, size_t, std::vector<uint8_t>& dataIn) {
  std::lock_guard lock(mutex_);
  dataIn.clear();
  const uint8_t requestType = setup[0], request = setup[1];
  // Setup fields are little-endian as USB defines them: value at bytes 2..3, index at 4..5, length
  // at 6..7.
  const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
  const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
  // Vendor IN request 0x11 answers the ready byte when the host asks for at least one byte.
  if (requestType == 0xC0 && request == 0x11 && length >= 1) {
    dataIn.push_back(readyByte_);
    return 0;
  }
  if (requestType == 0x40 && request == 0xB5 && value == 0x0001) {
    ++announces_;
    return 0;
  }
  if (requestType == 0x40 && request == 0x10) {
    ++recovers_;
    return 0;
  }
  // CLEAR_FEATURE(ENDPOINT_HALT) to one of the board's pipes.
  const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
  if (requestType == 0x02 && request == 0x01 && value == 0 && index <= 0xFF &&
      std::any_of(pipes_.begin(), pipes_.end(), [&](const Pipe& p) { return p.id == index; })) {
    ++pipeResets_;
    // Bit 7 marks an IN pipe; clearing the halt on one also clears that pipe's queue.
    if (index & 0x80) inPipe(uint8_t(index)).clear();
    return 0;
  }
  return EPIPE;  // stall: a request this board does not know
}

void BoardModel::setReadyByte(uint8_t value) {
  std::lock_guard lock(mutex_);
  readyByte_ = value;
}

void BoardModel::setRefuseOpen(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseOpen_ = refuse;
}

bool BoardModel::refuseOpen() const {
  std::lock_guard lock(mutex_);
  return refuseOpen_;
}

void BoardModel::setPipeFailing(uint8_t pipe, bool failing) {
  {
    std::lock_guard lock(mutex_);
    failingPipes_[pipe] = failing;
  }
  // Waiting reads are woken so they see the failure.
  notify();
}

void BoardModel::queueRawAnswer(Packets packets) {
  std::lock_guard lock(mutex_);
  rawAnswers_.push_back(std::move(packets));
}

void BoardModel::queueInData(uint8_t pipe, Packets packets, std::chrono::microseconds delay) {
  {
    std::lock_guard lock(mutex_);
    InPipe& in = inPipe(pipe);
    const auto leaves = LinkClock::now() + delay;
    for (auto& p : packets) in.pushPacket(std::move(p), leaves);
    // Delayed data needs a wake so a waiting read retries once it is due.
    if (delay.count() > 0) wakeAt(leaves);
  }
  notify();
}

void BoardModel::setPictureLink(uint64_t bytesPerSecond, std::chrono::microseconds latency) {
  std::lock_guard lock(mutex_);
  inPipe(kPicturePipe).setLink(bytesPerSecond, latency);
}

void BoardModel::pausePicturePipe(std::chrono::microseconds duration) {
  std::lock_guard lock(mutex_);
  const auto until = LinkClock::now() + duration;
  inPipe(kPicturePipe).holdBack(until);
  // The waker calls the listener when the pause ends.
  wakeAt(until);
}

void BoardModel::setShortPictureTransfers(uint32_t count, uint32_t size) {
  std::lock_guard lock(mutex_);
  inPipe(kPicturePipe).setShortTransfers(count, size);
}

void BoardModel::failNextPictureRead(int error) { failNextRead(kPicturePipe, error); }

void BoardModel::stallPicture(uint64_t offset, std::chrono::microseconds duration) {
  std::lock_guard lock(mutex_);
  inPipe(kPicturePipe).stallPicture(offset, duration);
}

void BoardModel::disconnectAtPicture(uint64_t offset) {
  std::lock_guard lock(mutex_);
  inPipe(kPicturePipe).disconnectAtPicture(offset);
}

void BoardModel::setPictureField(std::optional<PictureField> field) {
  std::lock_guard lock(mutex_);
  // The firmware learns whether a field is set, which changes its grab reason and checkColorBar
  // answer.
  firmware_.setSendsField(field.has_value());
  if (field) field_.emplace(std::move(*field));
  else field_.reset();
}

std::optional<PictureField> BoardModel::pictureField() const {
  std::lock_guard lock(mutex_);
  return field_ ? std::optional<PictureField>(field_->field()) : std::nullopt;
}

void BoardModel::setWithholdPictures(bool withhold) {
  std::lock_guard lock(mutex_);
  withholdPictures_ = withhold;
}

void BoardModel::failNextRead(uint8_t pipe, int error) {
  {
    std::lock_guard lock(mutex_);
    inPipe(pipe).failNextRead(error);
  }
  notify();  // a read that waits takes the failure
}

void BoardModel::delayNextAnswer(std::chrono::microseconds delay) {
  std::lock_guard lock(mutex_);
  // A negative delay counts as none.
  nextAnswerDelay_ = std::max(delay, std::chrono::microseconds(0));
}

void BoardModel::setFrozen(bool frozen) {
  {
    std::lock_guard lock(mutex_);
    frozen_ = frozen;
  }
  notify();  // reads held back may go on
}

uint32_t BoardModel::picturesSent() const {
  std::lock_guard lock(mutex_);
  return picturesSent_;
}

std::vector<ReceivedFrame> BoardModel::recentFrames() const {
  std::lock_guard lock(mutex_);
  // Oldest first, copied under the lock.
  return {recentFrames_.begin(), recentFrames_.end()};
}

uint64_t BoardModel::frameCount() const {
  std::lock_guard lock(mutex_);
  return frameCount_;
}

unsigned BoardModel::badFrameCount() const {
  std::lock_guard lock(mutex_);
  return badFrames_;
}

unsigned BoardModel::announceCount() const {
  std::lock_guard lock(mutex_);
  return announces_;
}

unsigned BoardModel::recoverCount() const {
  std::lock_guard lock(mutex_);
  return recovers_;
}

unsigned BoardModel::pipeResetCount() const {
  std::lock_guard lock(mutex_);
  return pipeResets_;
}

}  // namespace varlo::sim
