#pragma once
// The two capture threads of an open board.
#include "board/board_record.h"

namespace varlo {

// Moves frames from the picture pipe into the chunk ring; ends when
// readerStop is set and the start event wakes it.
int captureReaderThread(BoardRecord& record);
// Hands queued chunks to the frame's destination; ends when writerStop is
// set and the filled-slot semaphore wakes it.
int captureWriterThread(BoardRecord& record);

}  // namespace varlo
