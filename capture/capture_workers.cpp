#include "capture/capture_workers.h"

namespace varlo {

// The threads sleep between frames. The frame work itself (the picture
// request and its retrieval) is not part of this build yet: a woken reader
// or writer that is not told to stop goes back to sleep.
int captureReaderThread(BoardRecord& record) {
  for (;;) {
    record.captureStartEvent->wait();
    if (record.readerStop.load()) return 0;
  }
}

int captureWriterThread(BoardRecord& record) {
  for (;;) {
    record.filledSlotSemaphore->acquire();
    if (record.writerStop.load()) return 0;
    record.freeSlotSemaphore->release();
  }
}

}  // namespace varlo
