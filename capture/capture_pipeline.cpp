#include "capture/capture_pipeline.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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

}  // namespace

CapturePipeline::CapturePipeline(BoardLink& boardLink) : link(boardLink) {
  chunkStorage = std::make_unique_for_overwrite<uint8_t[]>(size_t(kChunkCount) * kChunkBufferSize);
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

// The threads sleep between frames; the frame work is not built yet.
int CapturePipeline::captureReaderThread() {
  for (;;) {
    captureStartEvent.wait();
    if (readerStop.load()) return 0;
  }
}

int CapturePipeline::captureWriterThread() {
  for (;;) {
    filledSlotSemaphore.acquire();
    if (writerStop.load()) return 0;
    freeSlotSemaphore.release();
  }
}

}  // namespace varlo
