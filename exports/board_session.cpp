#include "exports/board_session.h"

#include "board/command_protocol.h"
#include "board/device_rescan.h"
#include "platform/text.h"

namespace varlo {
namespace {

void discardLocked() {
  boardTable().clear();
  deviceList().clear();
}

// Reads the ready byte and sets the state that follows from it.
int settleReadiness(BoardRecord& record, int boardIndex) {
  uint8_t ready = 0xFF;
  if (queryBoardReady(record.link, &ready) && ready == 0) {
    record.info.linkState = kLinkReady;
    return boardIndex;
  }
  record.info.linkState = kLinkNotReady;
  return VARLO_OPEN_NOT_READY;
}

}  // namespace

int discoverBoards() {
  std::unique_lock lock(tableLock());
  discardLocked();
  DeviceList& list = deviceList();
  int count = enumerateBoards(list);
  if (count == 0) return 0;
  BoardTable& table = boardTable();
  for (size_t i = 0; i < list.size(); ++i) {
    BoardRecord& record = table.append();
    record.info.hardwareType = kHardwareType;
    record.info.deviceEntry = &list[i];
    list[i].recordIndex = static_cast<int32_t>(i);
    ProbeResult probe = probeBoard(list[i], record.link);
    record.info.portNumber = probe.portNumber;
    record.info.linkState = probe.linkState;
    record.openError = probe.openError;
  }
  return static_cast<int>(table.count());
}

void discardBoards() {
  std::unique_lock lock(tableLock());
  discardLocked();
}

int openBoard(BoardRecord& record, int boardIndex, int* indexOut) {
  std::lock_guard lifecycle(record.lifecycleLock);
  int32_t& linkState = record.info.linkState;
  // An open board keeps its one set of worker objects.
  if (record.link.isOpen() && (linkState == kLinkReady || linkState == kLinkNotReady)) {
    if (indexOut) *indexOut = boardIndex;
    return linkState == kLinkReady ? boardIndex : settleReadiness(record, boardIndex);
  }
  if (linkState == kLinkUnavailable) return VARLO_OPEN_UNAVAILABLE;
  // A removed board that was never closed still holds its workers.
  if (record.workersRunning() || record.link.isOpen()) closeBoard(record);
  linkState = kLinkUnavailable;

  record.openError = 0;
  switch (openBoardLink(record.deviceEntry(), record.link, &record.openError)) {
    case OpenOutcome::noDevice: return VARLO_OPEN_FAILED;
    case OpenOutcome::badPipes: return VARLO_OPEN_BAD_PIPES;
    case OpenOutcome::opened: break;
  }
  try {
    record.capture = std::make_unique<CapturePipeline>(record.link);
  } catch (const std::exception&) {
    // Nothing of a half-made opening stays.
    closeBoardLink(record.link);
    return VARLO_OPEN_FAILED;
  }
  if (indexOut) *indexOut = boardIndex;
  return settleReadiness(record, boardIndex);
}

void interruptCalls(BoardRecord& record) {
  std::lock_guard lifecycle(record.lifecycleLock);
  if (record.capture) record.capture->cancelWait();
  if (!record.link.device) return;
  // Ends the transfers under way, and keeps a call of many exchanges from
  // starting its next one.
  record.link.closing.set = true;
  for (uint8_t pipe : {record.link.responseInPipe, record.link.commandOutPipe, record.link.pictureInPipe})
    if (pipe) record.link.device->abortPipe(pipe);
}

void closeBoard(BoardRecord& record) {
  std::lock_guard lifecycle(record.lifecycleLock);
  record.steps.releaseLoad();
  record.capture.reset();
  int32_t& linkState = record.info.linkState;
  if (linkState == kLinkNotReady || linkState == kLinkReady) linkState = kLinkClosed;
  // A removed board's device is released too; its state stays removed.
  closeBoardLink(record.link);
}

namespace {

// Probes a record again, as discovery does.
void reprobe(BoardRecord& record, const DeviceEntry& entry) {
  record.info.hardwareType = kHardwareType;
  ProbeResult probe = probeBoard(entry, record.link);
  record.info.portNumber = probe.portNumber;
  record.info.linkState = probe.linkState;
  record.openError = probe.openError;
}

}  // namespace

std::optional<HostMessage> rescanOnDeviceChange(const platform::HotplugEvent& event) {
  const std::u16string path = platform::asciiLower(event.interfacePath);
  std::optional<HostMessage> message;
  resetTableGate();
  {
    // Waits for exports already running; new ones wait at the gate.
    std::unique_lock lock(tableLock());
    BoardTable& table = boardTable();
    DeviceList& list = deviceList();
    const int index = findBoardByPath(list, path, event.backend);
    if (event.kind == platform::HotplugEvent::Kind::Arrival) {
      if (index >= 0) {
        BoardRecord& record = table.at(static_cast<size_t>(index));
        // The connection of the board's earlier plug-in is dead: release it
        // before the probe fills the link again.
        if (record.workersRunning() || record.link.isOpen()) closeBoard(record);
        DeviceEntry& entry = list[static_cast<size_t>(index)];
        refreshLocation(entry);
        reprobe(record, entry);
        message = HostMessage{kBoardArrivedMessage, index, record.info.portNumber};
      } else if (event.identified) {
        // A new board. (A new path that went before it told its ids may be
        // no board at all: it gets no record and no message.) Records and
        // entries live in deques: appending moves none of them, so every
        // record's deviceEntry stays where it points.
        const auto newIndex = static_cast<int32_t>(table.count());
        BoardRecord& record = table.append();
        const size_t entryIndex = appendDeviceEntry(list, path, event.backend);
        list[entryIndex].recordIndex = newIndex;
        record.info.deviceEntry = &list[entryIndex];
        reprobe(record, list[entryIndex]);
        message = HostMessage{kBoardArrivedMessage, newIndex, record.info.portNumber};
      }
    } else if (index >= 0) {
      // Threads and handles stay until the host closes the board.
      table.at(static_cast<size_t>(index)).info.linkState = kLinkRemoved;
      message = HostMessage{kBoardRemovedMessage, index, 0};
    }
  }
  setTableGate();
  return message;
}

}  // namespace varlo
