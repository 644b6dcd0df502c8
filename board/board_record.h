#pragma once
// The table of found boards: one record per board with all its state.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/usb_device.h"
#include "scripts/step_model.h"

namespace varlo {

enum LinkState : int32_t {
  kLinkClosed = 0,
  kLinkUnavailable = -1,
  kLinkNotReady = 1,
  kLinkReady = 2,
  kLinkRemoved = -2,
};

constexpr int32_t kHardwareType = 16;
constexpr uint8_t kPictureInPipe = 0x81;
constexpr uint8_t kResponseInPipe = 0x82;
constexpr uint8_t kCommandOutPipe = 0x02;
constexpr uint32_t kChunkBufferSize = 16384;
constexpr size_t kChunkCount = 256;
constexpr size_t kRequestBufferSize = 512;
constexpr size_t kResponseBufferSize = 1024;

// One present device beside its record.
struct DeviceEntry {
  std::u16string instanceKey;  // instance id, lower-cased, '\' replaced by '#'
  std::u16string location;     // USB location text, lower-cased (empty for none)
  std::u16string devicePath;   // interface path (empty: no interface found)
  int32_t recordIndex = 0;
};

// One queued picture chunk.
struct ChunkEntry {
  uint32_t bufferIndex = 0;
  uint32_t byteCount = 0;
  uint32_t isLast = 0;
};

using SlotSemaphore = std::counting_semaphore<kChunkCount>;

// All per-board state. The first four fields are the head that hosts read
// through getVarloBoardInfo(), so they stay first and keep their widths.
struct BoardRecord {
  int32_t portNumber = 0;
  int32_t hardwareType = 0;
  int32_t linkState = kLinkClosed;
  DeviceEntry* deviceEntry = nullptr;

  int32_t kickoffAnswerPending = 0;

  // Capture workers: made when the board is opened, ended when it is closed.
  std::unique_ptr<platform::Event> captureStartEvent;
  std::thread readerThread;
  uint32_t readerThreadId = 0;
  std::atomic<int32_t> readerStop{0};
  std::unique_ptr<SlotSemaphore> freeSlotSemaphore;
  std::unique_ptr<SlotSemaphore> filledSlotSemaphore;
  std::thread writerThread;
  uint32_t writerThreadId = 0;
  std::atomic<int32_t> writerStop{0};

  // Steps: the compile in progress, the last load's lists and the walks.
  std::unique_ptr<StepTable> stepTable;
  std::unique_ptr<StepRecord> compileStep;
  std::vector<StepAction> compileActions;
  std::unique_ptr<StepSettings> compileSettings;
  std::vector<AliasEntry> aliasList;  // room for the last load's step count
  int32_t aliasCount = 0;
  int32_t aliasCursor = 0;
  std::vector<StepEntry> stepEntries;
  int32_t registerStepCursor = 0;
  int32_t registerStepSubIndex = 0;
  std::string currentSettingName;  // at most 255 bytes
  std::string stepNameBuffer;      // merged names built by the walk and the lookups
  std::string scriptPath;          // the run-script last scanned
  std::vector<FrameSize> frameSizes;

  // The opened device (stands for the device handle and its USB interface).
  std::unique_ptr<platform::UsbDevice> device;
  uint8_t pictureInPipe = 0;
  uint8_t responseInPipe = 0;
  uint8_t commandOutPipe = 0;

  // Picture chunks: kChunkCount buffers of chunkBufferSize bytes in one block.
  std::unique_ptr<uint8_t[]> chunkStorage;
  uint32_t chunkBufferSize = 0;
  uint8_t* chunkBuffer(uint32_t index) { return chunkStorage.get() + size_t(index) * chunkBufferSize; }

  // The frame being captured.
  uint32_t readSlot = 0;
  uint32_t frameBytes = 0;
  uint32_t destCapacity = 0;
  uint8_t* destBuffer = nullptr;
  int destFile = -1;
  std::unique_ptr<platform::Event> frameDoneEvent;
  std::atomic<uint32_t> deliveredBytes{0};
  uint32_t paddedBytes = 0;

  // Command frames (grown only for frames that do not fit).
  std::vector<uint8_t> requestBuffer;
  std::vector<uint8_t> responseBuffer;

  ChunkEntry chunkQueue[kChunkCount] = {};
  uint32_t queueWriteIndex = 0;
  uint32_t queueReadIndex = 0;
  std::atomic<uint32_t> stallCount{0};
  std::atomic<uint32_t> readerBusy{0};

  BoardRecord() = default;
  BoardRecord(const BoardRecord&) = delete;
  BoardRecord& operator=(const BoardRecord&) = delete;
  // A record that is discarded while its board is still open ends its
  // workers and releases the device first.
  ~BoardRecord();

  bool workersRunning() const { return readerThread.joinable() || writerThread.joinable(); }
};

// The board table. Records live in a deque, so growing the table never moves
// a record: worker threads and hosts hold record addresses.
class BoardTable {
 public:
  size_t count() const { return records_.size(); }
  BoardRecord& at(size_t index) { return records_[index]; }
  BoardRecord& append() { return records_.emplace_back(); }
  void clear() { records_.clear(); }

 private:
  std::deque<BoardRecord> records_;
};

// The device entries beside the table, in the same order.
using DeviceList = std::deque<DeviceEntry>;

// Process-wide board state of the library.
BoardTable& boardTable();
DeviceList& deviceList();

// Waits on the table gate while a re-scan changes the table; returns at once
// when hot-plug notification is not running.
void waitTableGate();
// Creates (signalled) or closes the gate; used by hot-plug notification.
void createTableGate();
void closeTableGate();
// Held by discovery and by a re-scan while they rebuild or grow the table.
std::mutex& tableRebuildLock();

// The board index check at the start of every board export: null for a
// negative index (without waiting) or one not below the record count.
BoardRecord* checkBoardIndex(int boardIndex);

// Discards the device list and the table.
void discardBoardTable();

}  // namespace varlo
