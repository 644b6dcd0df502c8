#pragma once
// The capture pipeline of an open board: the chunk ring and the reader and
// writer threads that move a frame from the picture pipe to its destination.
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>

#include "board/board_link.h"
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

using SlotSemaphore = std::counting_semaphore<kChunkCount>;

// Made when the board is opened (after its pipes were found) and destroyed
// when it is closed; the threads live as long as the object.
class CapturePipeline {
 public:
  // Creates, in this order: the chunk buffers, frameDoneEvent, readerStop,
  // captureStartEvent, the reader thread, writerStop, the two semaphores
  // and the writer thread. Throws when one cannot be made.
  explicit CapturePipeline(BoardLink& link);
  // Ends the reader, then the writer, and frees the buffers.
  ~CapturePipeline();
  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  uint8_t* chunkBuffer(uint32_t index) { return chunkStorage.get() + size_t(index) * chunkBufferSize; }

  BoardLink& link;

  platform::Event captureStartEvent{platform::Event::Reset::Auto};
  std::thread readerThread;
  uint32_t readerThreadId = 0;
  std::atomic<int32_t> readerStop{0};
  SlotSemaphore freeSlotSemaphore{kChunkCount - 1};
  SlotSemaphore filledSlotSemaphore{0};
  std::thread writerThread;
  uint32_t writerThreadId = 0;
  std::atomic<int32_t> writerStop{0};

  // kChunkCount buffers of chunkBufferSize bytes in one block.
  std::unique_ptr<uint8_t[]> chunkStorage;
  uint32_t chunkBufferSize = kChunkBufferSize;

  // The frame being captured.
  uint32_t readSlot = 0;
  uint32_t frameBytes = 0;
  uint32_t destCapacity = 0;
  uint8_t* destBuffer = nullptr;
  int destFile = -1;
  platform::Event frameDoneEvent{platform::Event::Reset::Auto};
  std::atomic<uint32_t> deliveredBytes{0};
  uint32_t paddedBytes = 0;

  ChunkEntry chunkQueue[kChunkCount] = {};
  uint32_t queueWriteIndex = 0;
  uint32_t queueReadIndex = 0;
  std::atomic<uint32_t> stallCount{0};
  std::atomic<uint32_t> readerBusy{0};

 private:
  int captureReaderThread();
  int captureWriterThread();
  void stopReader();
  void stopWriter();
};

}  // namespace varlo
