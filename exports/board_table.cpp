#include "exports/board_record.h"
#include "exports/board_session.h"

namespace varlo {
namespace {

std::mutex gateMutex;
std::shared_ptr<platform::Event> gate;

}  // namespace

BoardTable& boardTable() {
  static BoardTable table;
  return table;
}

DeviceList& deviceList() {
  static DeviceList list;
  return list;
}

std::shared_mutex& tableLock() {
  static std::shared_mutex lock;
  return lock;
}

void waitTableGate() {
  std::shared_ptr<platform::Event> current;
  {
    std::lock_guard lock(gateMutex);
    current = gate;
  }
  if (current) current->wait();
}

void createTableGate() {
  std::lock_guard lock(gateMutex);
  gate = std::make_shared<platform::Event>(platform::Event::Reset::Manual, true);
}

void closeTableGate() {
  std::shared_ptr<platform::Event> old;
  {
    std::lock_guard lock(gateMutex);
    old.swap(gate);
  }
  // Anyone still waiting is let through.
  if (old) old->set();
}

void resetTableGate() {
  std::lock_guard lock(gateMutex);
  if (gate) gate->reset();
}

void setTableGate() {
  std::lock_guard lock(gateMutex);
  if (gate) gate->set();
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
