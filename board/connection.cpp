/*
 * Opens and closes boards for the exported C calls. openBoard opens the USB device and checks its
 * three bulk pipes against the fixed ids. It then builds the capture storage, events, semaphores,
 * and the reader and writer threads, and asks the board for its ready byte. closeBoard drops the
 * step data, stops the workers, and releases the device and buffers. linkState decides what
 * openBoard does: an open board is reused and an unavailable one is refused.
 */
#include "board/connection.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <system_error>

#include "VarloH6W2DllWinXP.h"
#include "board/command_protocol.h"
#include "capture/capture_workers.h"
#include "platform/last_error.h"
#include "scripts/step_loader.h"

namespace varlo {
namespace {

// The kernel's id of the calling thread, narrowed to 32 bits.
uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Starts one worker thread on the record; its id is known before this returns.
template <typename Body>
void startWorker(BoardRecord& record, Body body, std::thread& thread, uint32_t& threadId) {
  // The caller waits at acquire until the new thread has stored its id, so threadId is set when
  // this returns. body is copied into the thread; everything else is captured by reference.
  std::binary_semaphore started{0};
  thread = std::thread([&record, &started, &threadId, body] {
    threadId = currentThreadId();
    started.release();
    body(record);
  });
  started.acquire();
}

// Each worker is woken before it is joined. The reader is woken by its stop flag, a pipe abort and
// the start event; the writer by its stop flag and a filled-slot release. Objects are reset only
// after the join, and a worker that never started is skipped, so a half-made opening can also be
// released here.
void releaseWorkers(BoardRecord& record) {
  if (record.readerThread.joinable()) {
    record.readerStop = 1;
    // A reader blocked in a picture read is released by aborting the pipe.
    if (record.device) record.device->abortPipe(record.pictureInPipe);
    record.captureStartEvent->set();
    record.readerThread.join();
  }
  record.readerThreadId = 0;
  record.captureStartEvent.reset();

  if (record.writerThread.joinable()) {
    record.writerStop = 1;
    record.filledSlotSemaphore->release();
    record.writerThread.join();
  }
  record.writerThreadId = 0;
  record.freeSlotSemaphore.reset();
  record.filledSlotSemaphore.reset();
  record.frameDoneEvent.reset();
}

void releaseBuffers(BoardRecord& record) {
  record.chunkStorage.reset();
  record.requestBuffer = {};
  record.responseBuffer = {};
}

// Creates the worker objects in the board's order; throws when one cannot be made.
void createWorkers(BoardRecord& record) {
  record.chunkBufferSize = kChunkBufferSize;
  // Each make below may throw. The reader starts only after the events it waits on exist, and the
  // writer only after its semaphores exist.
  record.chunkStorage = std::make_unique_for_overwrite<uint8_t[]>(size_t(kChunkCount) * kChunkBufferSize);
  record.frameDoneEvent = std::make_unique<platform::Event>(platform::Event::Reset::Auto);
  record.readerStop = 0;
  record.captureStartEvent = std::make_unique<platform::Event>(platform::Event::Reset::Auto);
  startWorker(record, captureReaderThread, record.readerThread, record.readerThreadId);
  record.writerStop = 0;
  record.freeSlotSemaphore = std::make_unique<SlotSemaphore>(kChunkCount - 1);
  record.filledSlotSemaphore = std::make_unique<SlotSemaphore>(0);
  startWorker(record, captureWriterThread, record.writerThread, record.writerThreadId);
  record.requestBuffer.assign(kRequestBufferSize, 0);
  record.responseBuffer.assign(kResponseBufferSize, 0);
}

// Reads the ready byte and sets the state that follows from it.
int settleReadiness(BoardRecord& record, int boardIndex) {
  // This starts non-zero so that a failed query never reads as ready. A not-ready board gives -22
  // but stays open.
  uint8_t ready = 0xFF;
  if (queryBoardReady(record, &ready) && ready == 0) {
    record.linkState = kLinkReady;
    return boardIndex;
  }
  record.linkState = kLinkNotReady;
  return -22;
}

}  // namespace

uint32_t resultCodeFromError(int error) {
  // Positive codes become 0x8007 followed by their low 16 bits, e.g. 5 gives 0x80070005. Zero and
  // negative codes pass through as their bit pattern.
  return error > 0 ? (0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu)) : static_cast<uint32_t>(error);
}

bool queryPipes(platform::UsbDevice& device, BoardRecord& record) {
  // Pipe ids of an earlier query must not pass for this device's.
  record.pictureInPipe = record.responseInPipe = record.commandOutPipe = 0;
  int count = device.endpointCount();
  if (count < 0) {
    platform::setLastError(ENODEV);
    return false;
  }
  bool lastOk = true;
  bool firstIn = true;
  // A failed position does not stop the loop; only the last position's success is returned. Among
  // bulk pipes, bit 0x80 marks IN. The first IN is the picture pipe, each later IN overwrites the
  // response pipe, and the last OUT wins.
  for (int position = 0; position < count; ++position) {
    platform::PipeInfo pipe;
    lastOk = device.queryPipe(static_cast<uint8_t>(position), pipe);
    if (!lastOk) {
      platform::setLastError(EIO);
      continue;
    }
    if (pipe.type != platform::PipeType::Bulk) continue;
    if (pipe.pipeId & 0x80) {
      (firstIn ? record.pictureInPipe : record.responseInPipe) = pipe.pipeId;
      firstIn = false;
    } else {
      record.commandOutPipe = pipe.pipeId;
    }
  }
  return lastOk;
}

int openBoard(BoardRecord& record, int boardIndex, int* indexOut) {
  // An open board keeps its one set of worker objects.
  if (record.device && (record.linkState == kLinkReady || record.linkState == kLinkNotReady)) {
    if (indexOut) *indexOut = boardIndex;
    return record.linkState == kLinkReady ? boardIndex : settleReadiness(record, boardIndex);
  }
  if (record.linkState == kLinkUnavailable) return -9;
  // A removed board that was never closed still holds its workers.
  if (record.workersRunning() || record.device) closeBoard(record);
  // The state stays unavailable until settleReadiness runs. So if opening fails below, later calls
  // for this record return -9.
  record.linkState = kLinkUnavailable;

  platform::OpenResult opened = platform::openUsbDevice(record.deviceEntry ? record.deviceEntry->devicePath : u"");
  if (!opened.device) {
    std::printf("Failed looking for device, HRESULT 0x%x\n", resultCodeFromError(opened.error));
    std::fflush(stdout);
    return -1;
  }
  bool pipesOk = queryPipes(*opened.device, record);
  if (!pipesOk) {
    std::printf("Error among LastError %d \n", platform::lastError());
    std::fflush(stdout);
  }
  // On a mismatch, the opened device is released when opened goes out of scope. The pipe ids
  // already written by queryPipes stay in the record.
  if (!pipesOk || record.responseInPipe != kResponseInPipe || record.commandOutPipe != kCommandOutPipe ||
      record.pictureInPipe != kPictureInPipe)
    return -3;
  record.device = std::move(opened.device);

  try {
    createWorkers(record);
  } catch (const std::exception&) {
    // Nothing of a half-made opening stays.
    releaseWorkers(record);
    releaseBuffers(record);
    record.device.reset();
    return -1;
  }
  if (indexOut) *indexOut = boardIndex;
  return settleReadiness(record, boardIndex);
}

void closeBoard(BoardRecord& record) {
  record.stepTable.reset();
  record.aliasList = {};
  record.aliasCount = 0;
  if (!record.stepEntries.empty()) freeStepEntries(record);
  record.frameSizes = {};
  releaseWorkers(record);
  // Only an open board becomes closed; an unavailable or removed state is kept.
  if (record.linkState == kLinkNotReady || record.linkState == kLinkReady) record.linkState = kLinkClosed;
  // A removed board's device is released too; its state stays removed.
  record.device.reset();
  releaseBuffers(record);
}

}  // namespace varlo

using namespace varlo;

extern "C" {

VARLO_API int bInitUsbDevice(int boardIndex, int* indexOut) {
  waitTableGate();
  BoardTable& table = boardTable();
  if (boardIndex < 0 || static_cast<size_t>(boardIndex) >= table.count()) {
    std::printf("Device not connected or driver not installed\n");
    std::fflush(stdout);
    return -8;
  }
  return openBoard(table.at(static_cast<size_t>(boardIndex)), boardIndex, indexOut);
}

VARLO_API void CloseUsbDevice(int boardIndex) {
  if (BoardRecord* record = checkBoardIndex(boardIndex)) closeBoard(*record);
}

VARLO_API int VarloCardNumber(void) {
  waitTableGate();
  return static_cast<int>(boardTable().count());
}

// The record itself is handed out as the board info. Without a device entry, the location is an
// empty string.
VARLO_API const VarloBoardInfo* getVarloBoardInfo(int boardIndex, const char16_t** locationOut) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return nullptr;
  if (locationOut) *locationOut = record->deviceEntry ? record->deviceEntry->location.c_str() : u"";
  return reinterpret_cast<const VarloBoardInfo*>(record);
}

VARLO_API const char16_t* getActivePortNname(int boardIndex, int* portNumberOut) {
  BoardRecord* record = checkBoardIndex(boardIndex);
  if (!record) return nullptr;
  if (portNumberOut) *portNumberOut = record->portNumber;
  return record->deviceEntry ? record->deviceEntry->location.c_str() : u"";
}

VARLO_API void freeVarlosInfoListQueue(void) {
  std::lock_guard lock(tableRebuildLock());
  discardBoardTable();
}

}  // extern "C"
