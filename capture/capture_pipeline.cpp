#include "capture/capture_pipeline.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "board/command_protocol.h"

namespace varlo {
namespace {

uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Starts one worker thread; its id is known before this returns.
template <typename Body>
void startWorker(Body body, std::thread& thread, uint32_t& threadId) {
  std::binary_semaphore started{0};
  thread = std::thread([&started, &threadId, body] {
    threadId = currentThreadId();
    started.release();
    body();
  });
  started.acquire();
}

// The notice for a caller's buffer too small for the frame: one line on
// standard error, left out rather than waited for when stderr cannot take it.
void showBufferNotice() {
  static constexpr char kNotice[] =
      "H6W2 image buffer error: image buffer too short, please set PIC_WIDTH/PIC_HEIGHT to correct\n";
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
    ssize_t n = ::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
    (void)n;
  }
}

}  // namespace

CapturePipeline::CapturePipeline(BoardLink& boardLink) : link(boardLink) {
  chunkStorage = std::make_unique_for_overwrite<uint8_t[]>(size_t(kChunkCount) * kChunkBufferSize);
  flushBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(kChunkBufferSize);
  try {
    startWorker([this] { captureReaderThread(); }, readerThread, readerThreadId);
    startWorker([this] { captureWriterThread(); }, writerThread, writerThreadId);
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
  if (!readerThread.joinable()) return;
  readerStop = 1;
  // A reader blocked in a picture read is released by aborting the pipe.
  if (link.device) link.device->abortPipe(link.pictureInPipe);
  captureStartEvent.set();
  readerThread.join();
  readerThreadId = 0;
}

void CapturePipeline::stopWriter() {
  if (!writerThread.joinable()) return;
  writerStop = 1;
  filledSlotSemaphore.release();
  writerThread.join();
  writerThreadId = 0;
}

CollectedFrame CapturePipeline::collectFrame(uint32_t bytes, uint8_t* buffer, uint32_t capacity, int file) {
  frameBytes = bytes;
  writeFailed_ = false;
  {
    std::lock_guard lock(destLock_);
    destCapacity = capacity;
    destBuffer = buffer;
    destFile = buffer ? -1 : file;
  }
  startFrame();
  const bool arrived = waitFrame();
  if (!arrived) abandonFrame();
  const uint32_t delivered = deliveredBytes.load();
  {
    // The file is closed and the buffer goes back to the caller.
    std::lock_guard lock(destLock_);
    destBuffer = nullptr;
    destFile = -1;
  }
  return {delivered, arrived && !writeFailed_.load()};
}

// Clears a frame-done signal left over, starts the reader, then stallCount to 0.
void CapturePipeline::startFrame() {
  frameLost_ = false;
  // A give-up that came after the reader had ended its frame is not this frame's.
  abandon_ = false;
  frameDoneEvent.reset();
  captureStartEvent.set();
  stallCount = 0;
}

bool CapturePipeline::waitFrame() {
  for (;;) {
    if (frameDoneEvent.waitFor(std::chrono::milliseconds(500))) return true;
    if (frameLost_.load()) return false;
    if (stallCount.fetch_add(1) >= 20) return false;
  }
}

void CapturePipeline::abandonFrame() {
  using Clock = std::chrono::steady_clock;
  const auto queueEmpty = [this] { return queueReadIndex.load() == queueWriteIndex.load(); };
  // Chunks that arrived before the give-up still count: the writer, which
  // may sleep until a batch gathers, hands them on first (within bounds).
  const auto handOnBy = Clock::now() + std::chrono::seconds(1);
  for (auto now = Clock::now(); !queueEmpty() && now < handOnBy; now = Clock::now()) {
    filledSlotSemaphore.wake();
    waitProgress(handOnBy - now);
  }
  {
    // The writer holds this lock while it hands a chunk on: once it is ours,
    // no chunk reaches the file or buffer the caller takes back.
    std::lock_guard lock(destLock_);
    destBuffer = nullptr;
    destFile = -1;
  }
  abandon_ = true;
  if (link.device) link.device->abortPipe(link.pictureInPipe);
  // The reader reaps its cancelled reads and drops what is still arriving;
  // the writer drops the chunks left in the queue. Both take moments, but a
  // board that never lets go must not hold the caller for ever.
  const auto giveUpBy = Clock::now() + std::chrono::seconds(5);
  auto abortAgainAt = Clock::now() + kAbortRepeat;
  for (auto now = Clock::now(); (readerBusy.load() || !queueEmpty()) && now < giveUpBy; now = Clock::now()) {
    if (now >= abortAgainAt) {
      // A read the reader started just before it saw the give-up is cancelled too.
      if (link.device) link.device->abortPipe(link.pictureInPipe);
      abortAgainAt = now + kAbortRepeat;
    }
    waitProgress(std::min(abortAgainAt, giveUpBy) - now);
  }
  frameDoneEvent.reset();
}

void CapturePipeline::waitProgress(std::chrono::steady_clock::duration most) {
  // At least a millisecond, so that a deadline a moment away never spins.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(most);
  progressEvent_.waitFor(std::max(wait, std::chrono::milliseconds(1)));
}

uint32_t CapturePipeline::takeFreeSlot() {
  freeSlotSemaphore.acquire();
  // At most 255 buffers are owned at once, so a free one is always found.
  while (slotBusy_[readSlot].load(std::memory_order_acquire)) readSlot = (readSlot + 1) % kChunkCount;
  const uint32_t slot = readSlot;
  slotBusy_[slot].store(true, std::memory_order_relaxed);
  readSlot = (readSlot + 1) % kChunkCount;
  return slot;
}

void CapturePipeline::releaseSlot(uint32_t slot) {
  slotBusy_[slot].store(false, std::memory_order_release);
  freeSlotSemaphore.release();
}

// The reader's bookkeeping of one frame: reads in flight, in submission order.
class CapturePipeline::ReaderState {
 public:
  std::unique_ptr<platform::ReadQueue> queue;
  InFlight inFlight[kChunkCount] = {};
  unsigned head = 0;
  unsigned count = 0;
  uint64_t inFlightBytes = 0;

  void push(InFlight read) {
    inFlight[(head + count) % kChunkCount] = read;
    ++count;
    inFlightBytes += read.length;
  }
  InFlight pop() {
    InFlight read = inFlight[head];
    head = (head + 1) % kChunkCount;
    --count;
    inFlightBytes -= read.length;
    return read;
  }
};

int CapturePipeline::captureReaderThread() {
  ReaderState state;
  for (;;) {
    captureStartEvent.wait();
    if (readerStop.load()) return 0;
    readFrame(state);
    filledSlotSemaphore.wake();  // for what a frame that ended early left queued
    readerBusy = 0;
    readerBusy.notify_all();
    progressEvent_.set();
  }
}

void CapturePipeline::readFrame(ReaderState& state) {
  announceHostRead(link);
  const uint32_t frame = frameBytes;
  paddedBytes = (frame + kChunkBufferSize - 1) / kChunkBufferSize * kChunkBufferSize;
  readerBusy = 1;
  deliveredBytes = 0;
  uint64_t total = 0;
  bool lastSeen = false;
  unsigned failedReads = 0;  // in a row

  const unsigned depth = std::clamp(readDepth.load(), 1u, unsigned(kChunkCount - 1));
  if (!state.queue || state.queue->pending() != 0) state.queue = link.device->openReadQueue(link.pictureInPipe, depth);
  if (!state.queue) {
    frameLost_ = true;
    return;
  }
  platform::ReadQueue& queue = *state.queue;
  bool ending = false;  // the board is gone, or the frame is given up or the board closed

  for (;;) {
    // Keep reads in flight, never asking for more than the frame still owes:
    // a read past the padded end would take bytes of the next frame.
    while (!ending && state.count < depth && total + state.inFlightBytes < paddedBytes) {
      if (readerStop.load() || abandon_.load()) {
        ending = true;
        break;
      }
      const uint32_t length =
          static_cast<uint32_t>(std::min<uint64_t>(kChunkBufferSize, paddedBytes - total - state.inFlightBytes));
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
    if (state.count == 0) {
      if (ending || total >= paddedBytes) break;
      continue;  // the submission failed: try again
    }

    platform::TransferResult r = queue.waitOldest();
    const InFlight read = state.pop();
    if (readerStop.load() || abandon_.load()) ending = true;
    if (!r.ok()) {
      releaseSlot(read.slot);
      if (r.error == ENODEV) {
        frameLost_ = true;
        ending = true;
      }
      if (lastSeen) stallCount = 0;
      // A pipe whose reads keep failing (a halted pipe) gives nothing more:
      // the frame, or its drain, ends now; the pipe is then suspect.
      if (++failedReads >= kFailedReadsInRow) {
        if (!lastSeen) frameLost_ = true;
        pipeDirty_ = true;
        ending = true;
      }
      continue;
    }
    failedReads = 0;
    total += r.transferred;
    if (lastSeen || ending) {
      // Filler after the last chunk, or a frame that is being given up.
      releaseSlot(read.slot);
      stallCount = 0;
      continue;
    }
    const bool isLast = total >= frame;
    if (r.transferred == 0) {
      releaseSlot(read.slot);
    } else {
      const uint32_t bytes = isLast ? r.transferred - static_cast<uint32_t>(total - frame) : r.transferred;
      const uint32_t index = queueWriteIndex.load(std::memory_order_relaxed);
      chunkQueue[index] = {read.slot, bytes, isLast ? 1u : 0u};
      queueWriteIndex.store((index + 1) % kChunkCount, std::memory_order_release);
      filledSlotSemaphore.releaseBatched(isLast ? 1 : kWakeBatch);
      stallCount = 0;  // a chunk queued is progress, whenever the writer wakes
    }
    lastSeen = isLast;
  }

  if (!readerStop.load() && (abandon_.load() || pipeDirty_.load())) {
    flushStalePictureData();
    // Bytes of a frame given up may come later still: the next grab request
    // looks again before it asks for a new picture.
    pipeDirty_ = true;
  }
  abandon_ = false;
}

void CapturePipeline::flushStalePictureData() {
  // Bytes of a given-up frame may still come: drop what arrives until the
  // pipe stays quiet, within bounds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool quiet = false;
  while (!readerStop.load() && std::chrono::steady_clock::now() < deadline) {
    platform::TransferResult r = link.device->readPipe(link.pictureInPipe, flushBuffer_.get(), kChunkBufferSize, 20);
    if (!r.ok()) {
      quiet = r.error == ETIMEDOUT;
      break;
    }
  }
  pipeDirty_ = !quiet;
}

void CapturePipeline::cancelWait() {
  frameLost_ = true;
  if (link.device) link.device->abortPipe(link.pictureInPipe);
}

void CapturePipeline::dropStalePictureData() {
  if (pipeDirty_.load() && link.device) flushStalePictureData();
}


// The writer hands on every chunk queued when it wakes, up to a batch, so
// that a fast link costs one wake-up per batch and a file one write per run
// of adjacent chunk buffers.
int CapturePipeline::captureWriterThread() {
  ChunkEntry batch[kWriteBatch];
  for (;;) {
    filledSlotSemaphore.acquire();
    size_t count = 0;
    for (;;) {
      if (writerStop.load()) return 0;
      const uint32_t index = queueReadIndex.load(std::memory_order_relaxed);
      if (index == queueWriteIndex.load(std::memory_order_acquire)) {
        freeSlotSemaphore.release();
      } else {
        batch[count++] = chunkQueue[index];
        chunkQueue[index] = {};
        queueReadIndex.store((index + 1) % kChunkCount, std::memory_order_release);
      }
      if (count == kWriteBatch || !filledSlotSemaphore.try_acquire()) break;
    }
    handOn(batch, count);
    for (size_t i = 0; i < count; ++i) {
      const ChunkEntry& entry = batch[i];
      if (entry.isLast) {
        // The frame is done once the reader has also let go of it.
        for (uint32_t busy; (busy = readerBusy.load()) != 0;) readerBusy.wait(busy);
        frameDoneEvent.set();
      }
      stallCount = 0;
      releaseSlot(entry.bufferIndex);
    }
    progressEvent_.set();
  }
}

void CapturePipeline::handOn(const ChunkEntry* entries, size_t count) {
  std::lock_guard lock(destLock_);
  if (destBuffer) {
    for (size_t i = 0; i < count; ++i) copyToBuffer(entries[i]);
  } else if (destFile != -1 && destFile != 0 && !writeFailed_.load(std::memory_order_relaxed)) {
    // Chunks in adjacent buffers go to the file in one write.
    for (size_t first = 0, end; first < count && !writeFailed_.load(std::memory_order_relaxed); first = end) {
      uint32_t bytes = entries[first].byteCount;
      for (end = first + 1; end < count && entries[end - 1].byteCount == kChunkBufferSize &&
                            entries[end].bufferIndex == entries[end - 1].bufferIndex + 1;
           ++end)
        bytes += entries[end].byteCount;
      const size_t written = writeToFile(chunkBuffer(entries[first].bufferIndex), bytes);
      deliveredBytes.fetch_add(static_cast<uint32_t>(written), std::memory_order_relaxed);
    }
  }
}

void CapturePipeline::copyToBuffer(const ChunkEntry& entry) {
  const uint8_t* chunk = chunkBuffer(entry.bufferIndex);
  const uint32_t delivered = deliveredBytes.load(std::memory_order_relaxed);
  if (uint64_t(delivered) + entry.byteCount <= destCapacity) {
    std::memcpy(destBuffer + delivered, chunk, entry.byteCount);
  } else if (destCapacity > delivered) {
    std::memcpy(destBuffer + delivered, chunk, destCapacity - delivered);
    showBufferNotice();
  }
  deliveredBytes.store(delivered + entry.byteCount, std::memory_order_relaxed);
}

size_t CapturePipeline::writeToFile(const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(destFile, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full device, the file size limit, an I/O error: the file cannot
      // hold the frame, and the retrieval says so.
      writeFailed_ = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace varlo
