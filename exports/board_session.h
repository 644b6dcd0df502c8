#pragma once
// Finding, opening and closing boards: the steps that touch several parts of
// a record, in the order the board needs them.
#include "exports/board_record.h"

namespace varlo {

// Discards the table and builds it anew from the present boards; the
// number of records. Takes the table lock exclusively.
int discoverBoards();
// Discards the device list and the table, closing boards left open. Takes
// the table lock exclusively.
void discardBoards();

// Opens the board of a record; the result of bInitUsbDevice.
int openBoard(BoardRecord& record, int boardIndex, int* indexOut);
// Ends the capture pipeline and releases everything that opening made.
void closeBoard(BoardRecord& record);

}  // namespace varlo
