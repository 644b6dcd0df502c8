/*
 * Keeps the process-wide board table, device list and rebuild lock as function-local statics, plus
 * a gate event that board exports wait on while a re-scan changes the table.
 */
#include <mutex>

#include "board/board_record.h"
#include "board/connection.h"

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

std::mutex& tableRebuildLock() {
  static std::mutex lock;
  return lock;
}

void waitTableGate() {
  std::shared_ptr<platform::Event> current;
  {
    std::lock_guard lock(gateMutex);
    current = gate;
  }
  // The wait runs outside gateMutex on a copy of the pointer, so closeTableGate can swap the gate
  // out and set it while waiters still hold it.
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

BoardRecord* checkBoardIndex(int boardIndex) {
  if (boardIndex < 0) return nullptr;
  waitTableGate();
  BoardTable& table = boardTable();
  if (static_cast<size_t>(boardIndex) >= table.count()) return nullptr;
  return &table.at(static_cast<size_t>(boardIndex));
}

void discardBoardTable() {
  boardTable().clear();
  deviceList().clear();
}

BoardRecord::~BoardRecord() {
  if (workersRunning() || device) closeBoard(*this);
}

}  // namespace varlo
