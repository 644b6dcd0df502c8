#include "exports/board_record.h"
#include "exports/board_session.h"

// The table, its lock and its gate live until the process ends and are
// never destroyed: at exit, threads of the host may still be inside an
// export (a grab, a load) that uses them, and unloading closes nothing.
namespace varlo {
namespace {

struct Gate {
  std::mutex mutex;
  std::shared_ptr<platform::Event> event;
};

Gate& tableGateState() {
  static Gate& state = *new Gate;
  return state;
}

}  // namespace

BoardTable& boardTable() {
  static BoardTable& table = *new BoardTable;
  return table;
}

DeviceList& deviceList() {
  static DeviceList& list = *new DeviceList;
  return list;
}

std::shared_mutex& tableLock() {
  static std::shared_mutex& lock = *new std::shared_mutex;
  return lock;
}

void waitTableGate() {
  Gate& gate = tableGateState();
  std::shared_ptr<platform::Event> current;
  {
    std::lock_guard lock(gate.mutex);
    current = gate.event;
  }
  if (current) current->wait();
}

void createTableGate() {
  Gate& gate = tableGateState();
  std::lock_guard lock(gate.mutex);
  gate.event = std::make_shared<platform::Event>(platform::Event::Reset::Manual, true);
}

void closeTableGate() {
  Gate& gate = tableGateState();
  std::shared_ptr<platform::Event> old;
  {
    std::lock_guard lock(gate.mutex);
    old.swap(gate.event);
  }
  // Anyone still waiting is let through.
  if (old) old->set();
}

void resetTableGate() {
  Gate& gate = tableGateState();
  std::lock_guard lock(gate.mutex);
  if (gate.event) gate.event->reset();
}

void setTableGate() {
  Gate& gate = tableGateState();
  std::lock_guard lock(gate.mutex);
  if (gate.event) gate.event->set();
}

BoardAccess checkBoardIndex(int boardIndex, bool exchanges) {
  if (boardIndex < 0) return {};
  waitTableGate();
  std::shared_lock lock(tableLock());
  BoardTable& table = boardTable();
  if (static_cast<size_t>(boardIndex) >= table.count()) return {};
  BoardAccess access(std::move(lock), &table.at(static_cast<size_t>(boardIndex)));
  if (exchanges) access.exchange_ = std::unique_lock(access.record_->exchangeLock);
  return access;
}

BoardAccess::~BoardAccess() {
  if (!record_ || !exchange_.owns_lock()) return;
  int32_t& state = record_->info.linkState;
  if (record_->link.deviceGone && (state == kLinkReady || state == kLinkNotReady)) state = kLinkRemoved;
}

BoardRecord::~BoardRecord() {
  if (workersRunning() || link.isOpen()) closeBoard(*this);
}

}  // namespace varlo
