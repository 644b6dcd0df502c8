/*
 * A flag under a mutex with a condition variable: set() raises it and wakes waiters, and every
 * wait passes through takeLocked(), which clears the flag of an auto-reset event for the one
 * waiter it releases.
 */
#include "platform/event.h"

namespace varlo::platform {

Event::Event(Reset reset, bool initiallySet) : resetMode_(reset), set_(initiallySet) {}

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // An auto-reset event wakes only one waiter, since only one can take it.
  if (resetMode_ == Reset::Manual)
    changed_.notify_all();
  else
    changed_.notify_one();
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::takeLocked() {
  if (!set_) return false;
  if (resetMode_ == Reset::Auto) set_ = false;
  return true;
}

void Event::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return takeLocked(); });
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return takeLocked(); });
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

}  // namespace varlo::platform
