#include "capture/capture_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "board/board_queries.h"
#include "board/command_protocol.h"
#include "platform/slot_ring.h"
#include "platform/thread_id.h"

namespace varlo {
namespace {

// Starts one worker thread; its id is known before this returns.
template <typename Body>
void startWorker(Body body, std::thread& thread, uint32_t& threadId) {
  // Told under the lock: the waiter cannot return (and end these objects)
  // before the worker has let go of them.
  std::mutex mutex;
  std::condition_variable told;
  bool started = false;
  thread = std::thread([&mutex, &told, &started, &threadId, body] {
    {
      std::lock_guard lock(mutex);
      threadId = platform::currentThreadId();
      started = true;
      told.notify_one();
    }
    body();
  });
  std::unique_lock lock(mutex);
  told.wait(lock, [&started] { return started; });
}

}  // namespace

CapturePipeline::CapturePipeline(BoardLink& boardLink) : link_(boardLink) {
  chunkStorage_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(kChunkCount) * kChunkBufferSize);
  flushBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(kChunkBufferSize);
  // A session starts clean: the board drops what an earlier host left on the
  // picture pipe (it ended mid-picture, or never collected a picture it asked
  // for). Bytes that still come are caught at the first frame's end; without
  // a reset, the pipe is also drained before the first grab.
  if (link_.device && link_.device->resetPipe(link_.pictureInPipe)) pipeDirty_ = false;
  try {
    startWorker([this] { captureReaderThread(); }, readerThread_, readerThreadId_);
    startWorker([this] { captureWriterThread(); }, writerThread_, writerThreadId_);
  } catch (...) {
    stopReader();
    throw;
  }
}

CapturePipeline::~CapturePipeline() {
  stopReader();
  stopWriter();
}

void CapturePipeline::stopReader() {
  if (!readerThread_.joinable()) return;
  readerStop_ = 1;
  // A reader blocked in a picture read is released by aborting the pipe.
  if (link_.device) link_.device->abortPipe(link_.pictureInPipe);
  captureStartEvent_.set();
  readerThread_.join();
  readerThreadId_ = 0;
}

void CapturePipeline::stopWriter() {
  if (!writerThread_.joinable()) return;
  writerStop_ = 1;
  filledSlotSemaphore_.release();
  writerThread_.join();
  writerThreadId_ = 0;
}

bool CapturePipeline::request(std::span<const uint8_t> grabRequest) {
  if (dropUnreadGrabAnswer(link_)) markPictureDataStale();
  dropStalePictureData();
  return requestPicture(link_, grabRequest);
}

CapturePipeline::Retrieval CapturePipeline::retrieve(FrameSink* sink) {
  Retrieval retrieval;
  retrieval.answer = readPictureAnswer(link_);
  // No answer could be read: the board may still send the picture, which
  // the next grab drops before it asks.
  if (retrieval.answer.unread) markPictureDataStale();
  if (retrieval.answer.valid && retrieval.answer.frameBytes != 0)
    retrieval.frame = collectFrame(retrieval.answer.frameBytes, sink);
  return retrieval;
}

CollectedFrame CapturePipeline::collectFrame(uint32_t bytes, FrameSink* sink) {
  frameBytes_ = bytes;
  {
    std::lock_guard lock(destLock_);
    sink_ = sink;
  }
  startFrame();
  const bool arrived = waitFrame();
  if (!arrived) abandonFrame();
  const uint32_t delivered = deliveredBytes_.load();
  bool failed = false;
  {
    // The sink goes back to the caller.
    std::lock_guard lock(destLock_);
    failed = sink_ && sink_->failed();
    sink_ = nullptr;
  }
  const bool misaligned = frameMisaligned_.load();
  return {delivered, arrived && !failed && !misaligned, misaligned};
}

CaptureInspection CapturePipeline::inspect() const {
  return {readerThread_.joinable(), writerThread_.joinable(), readerThreadId_, writerThreadId_, kChunkBufferSize,
          deliveredBytes_.load(), readDepth_.load()};
}

// Clears a frame-done signal left over, starts the reader, then stallCount to 0.
void CapturePipeline::startFrame() {
  frameLost_ = false;
  frameMisaligned_ = false;
  // A give-up that came after the reader had ended its frame is not this frame's.
  abandon_ = false;
  frameDoneEvent_.reset();
  captureStartEvent_.set();
  stallCount_ = 0;
}

bool CapturePipeline::waitFrame() {
  for (;;) {
    // The reader also signals a frame it ended early (lost, or not this picture).
    if (frameDoneEvent_.waitFor(std::chrono::milliseconds(500))) return !frameLost_.load();
    if (frameLost_.load()) return false;
    if (stallCount_.fetch_add(1) >= 20) return false;
  }
}

void CapturePipeline::abandonFrame() {
  using Clock = std::chrono::steady_clock;
  const auto queueEmpty = [this] { return queueReadIndex_.load() == queueWriteIndex_.load(); };
  // Chunks that arrived before the give-up still count: the writer, which
  // may sleep until a batch gathers, hands them on first (within bounds).
  const auto handOnBy = Clock::now() + std::chrono::seconds(1);
  for (auto now = Clock::now(); !queueEmpty() && now < handOnBy; now = Clock::now()) {
    filledSlotSemaphore_.wake();
    waitProgress(handOnBy - now);
  }
  {
    // The writer holds this lock while it hands a chunk on: once it is ours,
    // no chunk reaches the file or buffer the caller takes back.
    std::lock_guard lock(destLock_);
    sink_ = nullptr;
  }
  abandon_ = true;
  if (link_.device) link_.device->abortPipe(link_.pictureInPipe);
  // The reader reaps its cancelled reads and drops what is still arriving;
  // the writer drops the chunks left in the queue. Both take moments, but a
  // board that never lets go must not hold the caller for ever.
  const auto giveUpBy = Clock::now() + std::chrono::seconds(5);
  auto abortAgainAt = Clock::now() + kAbortRepeat;
  for (auto now = Clock::now(); (readerBusy_.load() || !queueEmpty()) && now < giveUpBy; now = Clock::now()) {
    if (now >= abortAgainAt) {
      // A read the reader started just before it saw the give-up is cancelled too.
      if (link_.device) link_.device->abortPipe(link_.pictureInPipe);
      abortAgainAt = now + kAbortRepeat;
    }
    waitProgress(std::min(abortAgainAt, giveUpBy) - now);
  }
  frameDoneEvent_.reset();
}

void CapturePipeline::waitProgress(std::chrono::steady_clock::duration most) {
  // At least a millisecond, so that a deadline a moment away never spins.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(most);
  progressEvent_.waitFor(std::max(wait, std::chrono::milliseconds(1)));
}

uint32_t CapturePipeline::takeFreeSlot() {
  freeSlotSemaphore_.acquire();
  // At most 255 buffers are owned at once, so a free one is always found.
  while (slotBusy_[readSlot_].load(std::memory_order_acquire)) readSlot_ = (readSlot_ + 1) % kChunkCount;
  const uint32_t slot = readSlot_;
  slotBusy_[slot].store(true, std::memory_order_relaxed);
  readSlot_ = (readSlot_ + 1) % kChunkCount;
  return slot;
}

void CapturePipeline::releaseSlot(uint32_t slot) {
  slotBusy_[slot].store(false, std::memory_order_release);
  freeSlotSemaphore_.release();
}

// The reader's bookkeeping of one frame: reads in flight, in submission order.
class CapturePipeline::ReaderState {
 public:
  std::unique_ptr<platform::ReadQueue> queue;
  uint64_t inFlightBytes = 0;

  size_t count() const { return inFlight_.size(); }
  void push(InFlight read) {
    inFlight_.back() = read;
    inFlight_.push();
    inFlightBytes += read.length;
  }
  InFlight pop() {
    const InFlight read = inFlight_.front();
    inFlight_.pop();
    inFlightBytes -= read.length;
    return read;
  }

 private:
  platform::SlotRing<InFlight> inFlight_{kChunkCount};
};

int CapturePipeline::captureReaderThread() {
  ReaderState state;
  for (;;) {
    captureStartEvent_.wait();
    if (readerStop_.load()) return 0;
    readFrame(state);
    if (frameLost_.load()) frameDoneEvent_.set();
    filledSlotSemaphore_.wake();  // for what a frame that ended early left queued
    readerBusy_.store(0);
    readerBusy_.notifyAll();
    progressEvent_.set();
  }
}

void CapturePipeline::readFrame(ReaderState& state) {
  announceHostRead(link_);
  const uint32_t frame = frameBytes_;
  paddedBytes_ = (frame + kChunkBufferSize - 1) / kChunkBufferSize * kChunkBufferSize;
  readerBusy_.store(1);
  deliveredBytes_ = 0;
  uint64_t total = 0;
  bool lastSeen = false;
  unsigned failedReads = 0;  // in a row

  const unsigned depth = std::clamp(readDepth_.load(), 1u, unsigned(kChunkCount - 1));
  if (!state.queue || state.queue->pending() != 0) state.queue = link_.device->openReadQueue(link_.pictureInPipe, depth);
  if (!state.queue) {
    frameLost_ = true;
    return;
  }
  platform::ReadQueue& queue = *state.queue;
  bool ending = false;  // the board is gone, or the frame is given up or the board closed

  for (;;) {
    // Keep reads in flight, never asking for more than the frame still owes:
    // a read past the padded end would take bytes of the next frame.
    while (!ending && state.count() < depth && total + state.inFlightBytes < paddedBytes_) {
      if (readerStop_.load() || abandon_.load()) {
        ending = true;
        break;
      }
      const uint32_t length =
          static_cast<uint32_t>(std::min<uint64_t>(kChunkBufferSize, paddedBytes_ - total - state.inFlightBytes));
      const uint32_t slot = takeFreeSlot();
      if (int error = queue.submit(chunkBuffer(slot), length)) {
        releaseSlot(slot);
        if (error == ENODEV) {
          frameLost_ = true;
          ending = true;
        }
        break;
      }
      state.push({slot, length});
    }
    if (state.count() == 0) {
      if (ending || total >= paddedBytes_) break;
      continue;  // the submission failed: try again
    }

    platform::TransferResult r = queue.waitOldest();
    const InFlight read = state.pop();
    if (readerStop_.load() || abandon_.load()) ending = true;
    if (!r.ok()) {
      releaseSlot(read.slot);
      if (r.error == ENODEV) {
        frameLost_ = true;
        ending = true;
      }
      // More came than the frame had left: its bytes do not line up with
      // the picture's, so the frame began inside another picture.
      if (r.error == EOVERFLOW && !lastSeen) {
        frameMisaligned_ = true;
        frameLost_ = true;
        pipeDirty_ = true;
        checkAlignment_ = true;
        ending = true;
      }
      if (lastSeen) stallCount_ = 0;
      // A pipe whose reads keep failing (a halted pipe) gives nothing more:
      // the frame, or its drain, ends now; the pipe is then suspect.
      if (++failedReads >= kFailedReadsInRow) {
        if (!lastSeen) frameLost_ = true;
        pipeDirty_ = true;
        checkAlignment_ = true;
        ending = true;
      }
      continue;
    }
    failedReads = 0;
    total += r.transferred;
    if (lastSeen || ending) {
      // Filler after the last chunk, or a frame that is being given up.
      releaseSlot(read.slot);
      stallCount_ = 0;
      continue;
    }
    const bool isLast = total >= frame;
    if (r.transferred == 0) {
      releaseSlot(read.slot);
    } else {
      const uint32_t bytes = isLast ? r.transferred - static_cast<uint32_t>(total - frame) : r.transferred;
      const uint32_t index = queueWriteIndex_.load(std::memory_order_relaxed);
      chunkQueue_[index] = {read.slot, bytes, isLast ? 1u : 0u};
      queueWriteIndex_.store((index + 1) % kChunkCount, std::memory_order_release);
      filledSlotSemaphore_.releaseBatched(isLast ? 1 : kWakeBatch);
      stallCount_ = 0;  // a chunk queued is progress, whenever the writer wakes
    }
    lastSeen = isLast;
  }

  if (lastSeen && !ending && checkAlignment_.load() && !frameEndsAligned()) ending = true;
  if (!readerStop_.load() && (abandon_.load() || pipeDirty_.load())) {
    flushStalePictureData();
    // Bytes of a frame given up may come later still: the next grab request
    // looks again before it asks for a new picture, and its frame is checked.
    pipeDirty_ = true;
    checkAlignment_ = true;
  }
  abandon_ = false;
}

// A frame that began inside another picture (the rest of one an earlier
// session left, or the late tail of a frame given up) ends before its
// picture does: the picture's last bytes still come after the padded end,
// before any new picture was asked for. Watches the pipe for them; a frame
// after which it stays quiet began with its own picture, and the frames
// after it follow in step. False when the frame may not be this picture
// alone (the pipe is then drained and the next frame checked again), also
// when its end could not be watched (the board went away, the pipe failed).
bool CapturePipeline::frameEndsAligned() {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(kAlignmentWatchMs);
  for (auto now = Clock::now(); now < until && !readerStop_.load(); now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    platform::TransferResult r =
        link_.device->readPipe(link_.pictureInPipe, flushBuffer_.get(), kChunkBufferSize, unsigned(left));
    if (r.error == ETIMEDOUT) break;
    // Bytes after the end, or an end that cannot be watched: either way
    // the frame cannot pass as this picture.
    if (!r.ok() || r.transferred != 0) {
      frameMisaligned_ = true;
      pipeDirty_ = true;
      return false;
    }
  }
  if (readerStop_.load()) return false;
  checkAlignment_ = false;
  return true;
}

void CapturePipeline::flushStalePictureData() {
  // Bytes of a given-up frame may still come: drop what arrives until the
  // pipe stays quiet, within bounds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool quiet = false;
  while (!readerStop_.load() && std::chrono::steady_clock::now() < deadline) {
    platform::TransferResult r = link_.device->readPipe(link_.pictureInPipe, flushBuffer_.get(), kChunkBufferSize, 20);
    if (!r.ok()) {
      quiet = r.error == ETIMEDOUT;
      break;
    }
  }
  pipeDirty_ = !quiet;
}

void CapturePipeline::cancelWait() {
  frameLost_ = true;
  if (link_.device) link_.device->abortPipe(link_.pictureInPipe);
}

void CapturePipeline::dropStalePictureData() {
  if (pipeDirty_.load() && link_.device) flushStalePictureData();
}


// The writer hands on every chunk queued when it wakes, up to a batch, so
// that a fast link costs one wake-up per batch and a file one write per run
// of adjacent chunk buffers.
int CapturePipeline::captureWriterThread() {
  ChunkEntry batch[kWriteBatch];
  for (;;) {
    filledSlotSemaphore_.acquire();
    size_t count = 0;
    for (;;) {
      if (writerStop_.load()) return 0;
      const uint32_t index = queueReadIndex_.load(std::memory_order_relaxed);
      if (index == queueWriteIndex_.load(std::memory_order_acquire)) {
        freeSlotSemaphore_.release();
      } else {
        batch[count++] = chunkQueue_[index];
        chunkQueue_[index] = {};
        queueReadIndex_.store((index + 1) % kChunkCount, std::memory_order_release);
      }
      if (count == kWriteBatch || !filledSlotSemaphore_.try_acquire()) break;
    }
    handOn(batch, count);
    for (size_t i = 0; i < count; ++i) {
      const ChunkEntry& entry = batch[i];
      if (entry.isLast) {
        // The frame is done once the reader has also let go of it.
        for (uint32_t busy; (busy = readerBusy_.load()) != 0;) readerBusy_.wait(busy);
        frameDoneEvent_.set();
      }
      stallCount_ = 0;
      releaseSlot(entry.bufferIndex);
    }
    progressEvent_.set();
  }
}

void CapturePipeline::handOn(const ChunkEntry* entries, size_t count) {
  std::lock_guard lock(destLock_);
  if (!sink_ || sink_->failed()) return;
  FrameSink::Chunk chunks[kWriteBatch];
  for (size_t i = 0; i < count; ++i) chunks[i] = {chunkBuffer(entries[i].bufferIndex), entries[i].byteCount};
  const uint64_t delivered = sink_->take({chunks, count});
  deliveredBytes_.fetch_add(static_cast<uint32_t>(delivered), std::memory_order_relaxed);
}

}  // namespace varlo
