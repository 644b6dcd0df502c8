#pragma once
// Opening and closing a board: device, pipes, buffers and worker threads.
#include "board/board_record.h"

namespace varlo {

// Finds the board's three bulk pipes (first bulk IN: pictures, later bulk
// IN: responses, bulk OUT: requests). False when the interface cannot be
// read or the query of the last endpoint position failed.
bool queryPipes(platform::UsbDevice& device, BoardRecord& record);

// Opens the board of a record; the result of bInitUsbDevice.
int openBoard(BoardRecord& record, int boardIndex, int* indexOut);
// Ends the workers and releases everything that opening made.
void closeBoard(BoardRecord& record);

// Result code that the platform's standard conversion makes of an error code.
uint32_t resultCodeFromError(int error);

}  // namespace varlo
