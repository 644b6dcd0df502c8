#pragma once
// Finding the attached boards and numbering their USB ports.
#include <deque>
#include <string>

#include "board/board_link.h"

namespace varlo {

constexpr char kPortSection[] = "USB-Location";
constexpr int kMaxPortNumber = 127;

// The device entries beside the board table, in the same order. A deque:
// growing it never moves an entry that a record points to.
using DeviceList = std::deque<DeviceEntry>;

// Builds a new device list from the present devices; its entry count.
int enumerateBoards(DeviceList& list);

// What probing a found board tells of it.
struct ProbeResult {
  int32_t portNumber = 0;
  int32_t linkState = kLinkClosed;
  int openError = 0;  // errno value of a failed opening, else 0
};
// Opens the entry's device once: its port number (negated when the device
// cannot be opened), its state, and the pipe ids in the link.
ProbeResult probeBoard(const DeviceEntry& entry, BoardLink& link);

// The port number of a location, assigning and recording a new one when
// the location is not in the port settings file yet; -1 when none is free.
int assignPortNumber(const std::u16string& location);

}  // namespace varlo
