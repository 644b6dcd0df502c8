#pragma once
// The capture pipeline of an open board: the chunk ring and the reader and
// writer threads that move a frame from the picture pipe to a frame sink.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <span>

#include "board/board_link.h"
#include "board/board_queries.h"
#include "capture/frame_sink.h"
#include "capture/slot_semaphore.h"
#include "capture/waitable_word.h"
#include "platform/event.h"

namespace varlo {

constexpr uint32_t kChunkBufferSize = 16384;
constexpr size_t kChunkCount = 256;

// One queued picture chunk.
struct ChunkEntry {
  uint32_t bufferIndex = 0;
  uint32_t byteCount = 0;
  uint32_t isLast = 0;
};

// What a retrieval collected: the frame bytes the writer counted, and
// whether the whole frame reached its destination (the last chunk arrived
// and the sink did not fail).
struct CollectedFrame {
  uint32_t deliveredBytes = 0;
  bool whole = false;
  // Bytes kept coming after the frame's padded end: what was collected began
  // inside another picture (one an earlier session or a frame given up left
  // on the pipe), so it is not this picture. Never whole.
  bool misaligned = false;
};

// What tests and benchmarks see of a pipeline.
struct CaptureInspection {
  bool readerRunning = false;
  bool writerRunning = false;
  uint32_t readerThreadId = 0;  // the system's ids of the threads; 0 when not running
  uint32_t writerThreadId = 0;
  uint32_t chunkBufferSize = 0;
  uint32_t deliveredBytes = 0;  // of the frame being collected, or of the last one
  unsigned readDepth = 0;
};

// Made when the board is opened (after its pipes were found) and destroyed
// when it is closed; the threads live as long as the object.
class CapturePipeline {
 public:
  // Resets the picture pipe (a session starts clean), then creates, in this
  // order: the chunk buffers, frameDoneEvent, readerStop,
  // captureStartEvent, the reader thread, writerStop, the two semaphores
  // and the writer thread. Throws when one cannot be made.
  explicit CapturePipeline(BoardLink& link);
  // Ends the reader, then the writer, and frees the buffers.
  ~CapturePipeline();
  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  // Asks the board for a picture. What an earlier grab left is dropped
  // first, so that it never starts the new frame: the answer of a grab that
  // no retrieval read (and its picture), the rest of a frame given up.
  // False when the request could not be written.
  bool request(std::span<const uint8_t> grabRequest);
  // Reads the board's answer to the request and, when it announced a
  // picture, collects the frame into `sink` (none: read and dropped). A
  // retrieval without a request before it gets an invalid answer at once.
  struct Retrieval {
    PictureAnswer answer;
    CollectedFrame frame;  // when the answer announced a picture
  };
  Retrieval retrieve(FrameSink* sink);
  // Ends a picture wait soon, without waiting for it.
  void cancelWait();

  // Reads kept in flight on the picture pipe (1 reads one chunk at a time),
  // from the next frame on.
  void setReadDepth(unsigned depth) { readDepth_ = depth; }
  static constexpr unsigned kDefaultReadDepth = 16;
  // Failed picture reads in a row after which the frame is lost.
  static constexpr unsigned kFailedReadsInRow = 64;
  // How long a checked frame's end is watched for bytes that do not belong
  // to it. The rest of a picture follows its bytes at link speed, so a
  // frame that began inside another picture shows within this time.
  static constexpr unsigned kAlignmentWatchMs = 50;

  CaptureInspection inspect() const;

 private:
  struct InFlight {
    uint32_t slot;
    uint32_t length;
  };
  class ReaderState;
  // Most chunks the writer hands on per wake-up.
  static constexpr size_t kWriteBatch = 64;
  // Chunks queued before the reader wakes a sleeping writer; the last chunk
  // of a frame and the end of a read wake it at once.
  static constexpr int32_t kWakeBatch = 16;
  // How often a give-up cancels the picture reads again while it waits.
  static constexpr std::chrono::milliseconds kAbortRepeat{100};

  uint8_t* chunkBuffer(uint32_t index) { return chunkStorage_.get() + size_t(index) * kChunkBufferSize; }

  // Collects one frame of `bytes` bytes (never 0) into `sink`, or drops it
  // uncounted when there is none: names the destination, starts the reader
  // and waits in steps of 500 ms until the frame is complete, 21 steps in a
  // row pass without progress, or the board is lost. A wait that gives up
  // leaves the pipeline ready for the next frame and no later chunk reaches
  // the sink. A sink that fails takes nothing more of the frame; the rest of
  // it is still drained.
  CollectedFrame collectFrame(uint32_t bytes, FrameSink* sink);
  // Before a new picture is asked for: drops what a frame given up left on
  // the picture pipe, so that it never starts the next frame.
  void dropStalePictureData();
  // A picture may be on the pipe that no retrieval collects (its answer was
  // not read): the next grab drops it first, and its frame is checked.
  void markPictureDataStale() {
    pipeDirty_ = true;
    checkAlignment_ = true;
  }

  void startFrame();
  bool waitFrame();
  void abandonFrame();
  // Waits up to `most` for the reader or the writer to move on.
  void waitProgress(std::chrono::steady_clock::duration most);

  int captureReaderThread();
  int captureWriterThread();
  void readFrame(ReaderState& state);
  void flushStalePictureData();
  bool frameEndsAligned();
  void handOn(const ChunkEntry* entries, size_t count);
  uint32_t takeFreeSlot();
  void releaseSlot(uint32_t slot);
  void stopReader();
  void stopWriter();

  BoardLink& link_;
  std::atomic<unsigned> readDepth_{kDefaultReadDepth};

  platform::Event captureStartEvent_{platform::Event::Reset::Auto};
  std::thread readerThread_;
  uint32_t readerThreadId_ = 0;
  std::atomic<int32_t> readerStop_{0};
  SlotSemaphore freeSlotSemaphore_{kChunkCount - 1};
  SlotSemaphore filledSlotSemaphore_{0};
  std::thread writerThread_;
  uint32_t writerThreadId_ = 0;
  std::atomic<int32_t> writerStop_{0};

  // kChunkCount buffers of kChunkBufferSize bytes in one block.
  std::unique_ptr<uint8_t[]> chunkStorage_;

  // The frame being captured.
  uint32_t readSlot_ = 0;
  uint32_t frameBytes_ = 0;
  uint32_t paddedBytes_ = 0;
  // Where the writer hands the chunks; read by the writer under destLock_,
  // so that a retrieval that gives up can take the destination back.
  FrameSink* sink_ = nullptr;
  std::mutex destLock_;
  platform::Event frameDoneEvent_{platform::Event::Reset::Auto};
  std::atomic<uint32_t> deliveredBytes_{0};

  ChunkEntry chunkQueue_[kChunkCount] = {};
  std::atomic<uint32_t> queueWriteIndex_{0};
  std::atomic<uint32_t> queueReadIndex_{0};
  std::atomic<uint32_t> stallCount_{0};
  WaitableWord<uint32_t> readerBusy_{0};

  // Buffers filled or queued (owned by a read in flight or by the queue).
  std::atomic<bool> slotBusy_[kChunkCount] = {};
  std::atomic<bool> abandon_{false};
  // Set by the reader when it ended a frame early because the board is gone
  // or its picture reads keep failing.
  std::atomic<bool> frameLost_{false};
  // A frame was given up and its bytes may still arrive; also at first: a
  // picture of an earlier session may wait on the pipe.
  std::atomic<bool> pipeDirty_{true};
  // The next frame may begin inside another picture: the first frame of a
  // session, and every frame after bytes of another picture may have been
  // left on the pipe, until one ends clean.
  std::atomic<bool> checkAlignment_{true};
  // Set by the reader when the frame's end showed it began inside another picture.
  std::atomic<bool> frameMisaligned_{false};
  std::unique_ptr<uint8_t[]> flushBuffer_;
  // Set by the writer after each batch it hands on and by the reader when it
  // lets go of a frame, so that a give-up waits for them without polling.
  platform::Event progressEvent_{platform::Event::Reset::Auto};
};

}  // namespace varlo
