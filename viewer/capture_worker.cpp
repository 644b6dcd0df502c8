#include "viewer/capture_worker.h"

#include <utility>

#include "VarloH6W2DllWinXP.h"
#include "client/grab.h"
#include "client/texts.h"
#include "platform/programs/thread_name.h"

namespace varlo::viewer {
namespace {

// Room for a frame larger than the step says, so that it is told apart from one that fits.
constexpr std::size_t kSlack = 16384;
// After a failed grab, before the next one: a board that sends nothing is not asked in a tight loop.
constexpr int kRetryMs = 50;
// Grabs in a row whose request could not be sent, after which a board that
// does not even answer a status query counts as gone.
constexpr int kUnsentLimit = 3;

}  // namespace

CaptureWorker::CaptureWorker(int board, std::size_t frameBytes, BoardTurns& boardTurns, Callbacks callbacks,
                             bool paused, const pictures::PictureRecord& record)
    : board_(board),
      frameBytes_(frameBytes),
      boardTurns_(boardTurns),
      callbacks_(std::move(callbacks)),
      pool_(frameBytes + kSlack),
      paused_(paused),
      thread_([this, record](std::stop_token stop) {
        pool_.setRecords(record);
        run(stop);
      }) {}

CaptureWorker::~CaptureWorker() {
  thread_.request_stop();
  wake_.notify_all();
}

void CaptureWorker::setPaused(bool paused) {
  {
    std::lock_guard lock(waitMutex_);
    paused_ = paused;
  }
  wake_.notify_all();
}

CaptureCounters CaptureWorker::counters() const {
  CaptureCounters c;
  c.grabs = grabs_;
  c.frames = frames_;
  c.bytes = bytes_;
  c.failed = failed_;
  c.lastFailStatus = lastFailStatus_;
  c.lastFailResult = lastFailResult_;
  {
    std::lock_guard lock(failMutex_);
    c.lastFailMessage = lastFailMessage_;
  }
  c.dropped = pool_.dropped();
  return c;
}

void CaptureWorker::rest(std::stop_token& stop, int ms) {
  std::unique_lock lock(waitMutex_);
  if (ms < 0)
    wake_.wait(lock, stop, [this] { return !paused_; });
  else
    wake_.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
}

bool CaptureWorker::boardGone() const {
  uint8_t status = 0;
  int result;
  {
    std::lock_guard access(boardTurns_);
    result = getVarloStatus(board_, &status);
  }
  // The status request could not be sent either.
  return result == client::code::kStatusNotSent || result == VARLO_LINK_REMOVED || result == VARLO_BAD_BOARD_INDEX;
}

void CaptureWorker::run(std::stop_token stop) {
  platform::setCurrentThreadName("varlo-capture");
  int unsent = 0;
  while (!stop.stop_requested()) {
    if (paused_) {
      rest(stop, -1);
      continue;
    }
    const std::span<uint8_t> buffer = pool_.writeBuffer();
    pictures::PictureRecord& record = pool_.writeRecord();
    record.sequence = grabs_;
    client::GrabOutcome outcome;
    {
      std::lock_guard access(boardTurns_);
      record.requested = pictures::HostTime::now();
      outcome = client::grabPicture(board_, buffer, frameBytes_);
      record.lastByte = pictures::HostTime::now();
    }
    grabs_ += 1;
    // Assigned in place: the texts keep their room from grab to grab.
    record.bytes = std::uint64_t(outcome.bytes);
    record.outcome = client::grabKindName(outcome.kind);
    const bool unsentNow = outcome.picture == client::GrabKind::not_sent;
    unsent = unsentNow ? unsent + 1 : 0;
    if (outcome.whole()) {
      frames_ += 1;
      bytes_ += std::uint64_t(outcome.bytes);
      if (pool_.publish(outcome.bytes) && callbacks_.frameReady) callbacks_.frameReady();
      continue;
    }
    failed_ += 1;
    lastFailStatus_ = unsentNow ? -1 : outcome.status;
    lastFailResult_ = unsentNow ? kNotSent : outcome.result;
    {
      std::lock_guard lock(failMutex_);
      lastFailMessage_ = outcome.message();
    }
    if (unsent >= kUnsentLimit && boardGone()) {
      running_ = false;
      if (callbacks_.ended) callbacks_.ended("board " + std::to_string(board_) + " does not answer");
      return;
    }
    rest(stop, kRetryMs);
  }
}

}  // namespace varlo::viewer
