#pragma once
// Finding the attached boards and numbering their USB ports.
#include <string>

#include "board/board_record.h"

namespace varlo {

constexpr char kPortSection[] = "USB-Location";
constexpr int kMaxPortNumber = 127;

// Builds a new device list from the present devices; its entry count.
int enumerateBoards();
// Fills portNumber, linkState and the pipe ids of a record with its entry.
void probeBoard(BoardRecord& record);
// The port number of a location, assigning and recording a new one when
// the location is not in the port settings file yet; -1 when none is free.
int assignPortNumber(const std::u16string& location);

}  // namespace varlo
