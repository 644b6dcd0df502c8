#pragma once
// A fixed ring of slots used first in, first out: the reads a caller keeps
// in flight, oldest first. The slot at the back is filled in place and then
// taken in; the oldest is used and let go. A slot keeps its object from one
// use to the next (a transfer made once, a reply record), so slots are made
// once and never moved. Nothing here knows of USB or threads: one thread
// uses a ring.
#include <algorithm>
#include <cstddef>
#include <memory>

namespace varlo::platform {

template <typename Slot>
class SlotRing {
 public:
  // A ring of `capacity` slots (at least one), each made once.
  explicit SlotRing(size_t capacity)
      : capacity_(std::max<size_t>(capacity, 1)), slots_(std::make_unique<Slot[]>(capacity_)) {}

  size_t capacity() const { return capacity_; }
  // Slots taken in and not let go yet.
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == capacity_; }

  // The slot that push() takes in next; only while not full. Filling it
  // changes nothing until push().
  Slot& back() { return slots_[(head_ + count_) % capacity_]; }
  void push() { ++count_; }
  // The oldest slot taken in; only while not empty.
  Slot& front() { return slots_[head_]; }
  // Lets the oldest slot go; its object stays for a later use.
  void pop() {
    head_ = (head_ + 1) % capacity_;
    --count_;
  }

  // Every slot in storage order, to set each up once or to tear it down.
  Slot* begin() { return slots_.get(); }
  Slot* end() { return slots_.get() + capacity_; }

 private:
  size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace varlo::platform
