/*
 * Runs grabs on one worker thread: run() leaves a job in job_ and waits on changed_ until
 * completed_ reaches its ticket, loop() runs the job without the mutex and posts result_, and
 * finish() sets quit_ so loop() ends and drops the session there.
 */
#include "frame_grabber.h"

#include <utility>

namespace varlo::gst {

FrameGrabber::FrameGrabber(std::unique_ptr<StreamSession> session)
    : session_(std::move(session)), thread_([this] { loop(); }) {}

FrameGrabber::~FrameGrabber() {
  finish();
  thread_.join();
}

FrameGrabber::Outcome FrameGrabber::run(Work work, GrabError& error) {
  std::unique_lock lock(mutex_);
  // A grab given up by an earlier flush may still be under way.
  changed_.wait(lock, [&] { return !busy_ || flushing_; });
  if (flushing_ || quit_) return Outcome::Flushing;
  job_ = std::move(work);
  busy_ = true;
  const uint64_t ticket = ++submitted_;
  changed_.notify_all();
  // The ticket keeps an abandoned grab's result from being taken as this one's: ticket 2 waits for
  // completed_ to reach 2.
  changed_.wait(lock, [&] { return completed_ >= ticket || flushing_; });
  if (completed_ < ticket) return Outcome::Flushing;
  error = result_;
  return Outcome::Done;
}

void FrameGrabber::setFlushing(bool flushing) {
  std::lock_guard lock(mutex_);
  flushing_ = flushing;
  changed_.notify_all();
}

void FrameGrabber::finish() {
  std::lock_guard lock(mutex_);
  if (quit_) return;
  session_->retire();
  quit_ = true;
  changed_.notify_all();
}

void FrameGrabber::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return job_ || quit_; });
    if (quit_) break;
    Work work = std::move(job_);
    job_ = nullptr;
    // Unlocked, so setFlushing() and finish() take effect while a grab runs.
    lock.unlock();
    GrabError error = work(*session_);
    work = nullptr;
    lock.lock();
    result_ = std::move(error);
    ++completed_;
    busy_ = false;
    changed_.notify_all();
  }
  job_ = nullptr;  // a grab asked for but not begun
  busy_ = false;
  lock.unlock();
  // The session is dropped outside mutex_, on this thread.
  session_.reset();
}

}  // namespace varlo::gst
