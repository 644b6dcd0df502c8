#pragma once
// Finding, opening and closing boards: the steps that touch several parts of
// a record, in the order the board needs them.
#include <optional>

#include "exports/board_record.h"
#include "platform/usb/hotplug_source.h"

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
// Ends the transfers that a call on the board waits in, and a picture wait,
// so that the call returns soon (the board is about to be closed).
void interruptCalls(BoardRecord& record);

// A message for the host: 0x401 arrival or 0x402 removal, with its values.
struct HostMessage {
  uint32_t message = 0;
  int32_t wParam = 0;
  int32_t lParam = 0;
};
constexpr uint32_t kBoardArrivedMessage = 0x401;
constexpr uint32_t kBoardRemovedMessage = 0x402;

// Brings the table up to date with a board that arrived or went, under the
// table gate and the table lock held exclusively: a known path is probed
// again (closing a connection left open first), a new path gets a record
// at the end, a removed board's record becomes removed. The message to post,
// or none when the event concerns no board of the table.
std::optional<HostMessage> rescanOnDeviceChange(const platform::HotplugEvent& event);

}  // namespace varlo
