#pragma once
// The board table: one record per found board, made of one part per
// subsystem, each with one owner.
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "VarloH6W2DllWinXP.h"
#include "board/board_link.h"
#include "board/discovery.h"
#include "capture/capture_pipeline.h"
#include "scripts/loaded_steps.h"

namespace varlo {

struct BoardRecord {
  // The head that hosts read through getVarloBoardInfo(); deviceEntry
  // points to the record's DeviceEntry.
  VarloBoardInfo info{0, 0, kLinkClosed, nullptr};
  // The opened device and its command frames.
  BoardLink link;
  // The capture pipeline while the board is open. Declared after the link:
  // it is ended before the link goes.
  std::unique_ptr<CapturePipeline> capture;
  // errno value of the last failed opening of the board (by discovery or
  // by bInitUsbDevice), 0 after one that reached the board.
  int openError = 0;
  // What the last load put into the board.
  LoadedSteps steps;
  // One call at a time talks to the board: each board export holds this for
  // its whole call, so that two threads never read each other's answers.
  std::mutex exchangeLock;
  // Held while the link and the pipeline are made or released, and while
  // another thread interrupts the calls on them.
  std::recursive_mutex lifecycleLock;

  BoardRecord() = default;
  BoardRecord(const BoardRecord&) = delete;
  BoardRecord& operator=(const BoardRecord&) = delete;
  // A record that is discarded while its board is still open closes it first.
  ~BoardRecord();

  const DeviceEntry* deviceEntry() const { return static_cast<const DeviceEntry*>(info.deviceEntry); }
  bool workersRunning() const { return capture != nullptr; }
};

// The records live in a deque, so growing the table never moves a record:
// worker threads and hosts hold record addresses.
class BoardTable {
 public:
  size_t count() const { return records_.size(); }
  BoardRecord& at(size_t index) { return records_[index]; }
  BoardRecord& append() { return records_.emplace_back(); }
  void clear() { records_.clear(); }

 private:
  std::deque<BoardRecord> records_;
};

// Process-wide board state of the library.
BoardTable& boardTable();
DeviceList& deviceList();

// The table lock: every board export holds it shared for its whole call;
// discovery and discarding the table hold it exclusively, so a record is
// never rebuilt under an export that uses it.
std::shared_mutex& tableLock();

// Waits on the table gate while a re-scan changes the table; returns at once
// when hot-plug notification is not running.
void waitTableGate();
// Creates (signalled) or closes the gate; used by hot-plug notification.
void createTableGate();
void closeTableGate();
// Holds exports back while the re-scan changes the table, and lets them on
// again; nothing happens when the gate does not exist.
void resetTableGate();
void setTableGate();

// A record reached through the board index check, with the table lock held
// shared for as long as the object lives. Empty for a bad index.
class BoardAccess {
 public:
  BoardAccess() = default;
  BoardAccess(std::shared_lock<std::shared_mutex> lock, BoardRecord* record)
      : lock_(std::move(lock)), record_(record) {}
  BoardAccess(BoardAccess&&) = default;
  BoardAccess& operator=(BoardAccess&&) = default;
  // A board whose transfers found the device gone is marked removed.
  ~BoardAccess();
  explicit operator bool() const { return record_ != nullptr; }
  BoardRecord* operator->() const { return record_; }
  BoardRecord& operator*() const { return *record_; }
  BoardRecord* get() const { return record_; }

 private:
  friend BoardAccess checkBoardIndex(int, bool);
  std::shared_lock<std::shared_mutex> lock_;
  BoardRecord* record_ = nullptr;
  std::unique_lock<std::mutex> exchange_;
};

// The board index check at the start of every board export: empty for a
// negative index (without waiting) or, after the table gate, for one not
// below the record count. With `exchanges` the record's exchange lock is
// held too (every export that talks to the board or changes its lists).
BoardAccess checkBoardIndex(int boardIndex, bool exchanges = true);
// The same check for exports that only read the record's head.
inline BoardAccess readBoardIndex(int boardIndex) { return checkBoardIndex(boardIndex, false); }

}  // namespace varlo
