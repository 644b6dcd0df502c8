#include "viewer/load_worker.h"

#include <QMetaObject>

#include <algorithm>
#include <map>

#include "VarloH6W2DllWinXP.h"
#include "client/load_outcome.h"

namespace varlo::viewer {
namespace {

// The log callback carries an int: it names the loader in this table.
std::mutex loadersMutex;
std::map<int, LoadWorker*> loaders;
int nextLoaderId = 1;

void VARLO_CALL onLogLine(int, const char* text, int loaderId) {
  QString line = QString::fromUtf8(text);
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  std::lock_guard lock(loadersMutex);
  // The loader stays in the table, and alive, until its load has returned.
  const auto found = loaders.find(loaderId);
  if (found != loaders.end()) found->second->queueLine(std::move(line));
}

}  // namespace

LoadWorker::LoadWorker(BoardTurns& boardTurns, QObject* parent) : QObject(parent), boardTurns_(boardTurns) {
  batch_ = new QTimer(this);
  batch_->setInterval(kBatchIntervalMs);
  connect(batch_, &QTimer::timeout, this, &LoadWorker::takePending);
}

LoadWorker::~LoadWorker() { wait(); }

void LoadWorker::wait() {
  if (thread_.joinable()) thread_.join();
}

bool LoadWorker::start(int board, const QString& directoryFile) {
  if (busy_) return false;
  wait();
  busy_ = true;
  board_ = board;
  path_ = directoryFile.toLocal8Bit().toStdString();
  loaded_ = total_ = 0;
  emit progress(0, 0);
  int id;
  {
    std::lock_guard lock(loadersMutex);
    id = nextLoaderId++;
    loaders[id] = this;
  }
  batch_->start();
  thread_ = std::jthread([this, id, board, path = path_] {
    int result;
    {
      std::lock_guard access(boardTurns_);
      result = LoadRegisterFiles(board, path.c_str(), onLogLine, id);
    }
    {
      std::lock_guard lock(loadersMutex);
      loaders.erase(id);
    }
    // Dropped with the loader's other posted calls if it is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
          batch_->stop();
          takePending();
          busy_ = false;
          // The report tells how far the load came: all of it, or where
          // a failed load stopped.
          readProgress();
          emit progress(loaded_, total_);
          const client::LoadOutcome outcome = client::loadOutcome(board_, path_, result);
          emit finished(result, QString::fromLocal8Bit(outcome.error().c_str()));
        },
        Qt::QueuedConnection);
  });
  return true;
}

void LoadWorker::queueLine(QString line) {
  std::lock_guard lock(pendingMutex_);
  pending_.append(std::move(line));
}

void LoadWorker::takePending() {
  QStringList lines;
  {
    std::lock_guard lock(pendingMutex_);
    lines.swap(pending_);
  }
  if (!lines.isEmpty()) emit logLines(lines);
  if (readProgress()) emit progress(loaded_, total_);
}

bool LoadWorker::readProgress() {
  // The load's report tells how far it got, also while it runs.
  VarloLoadReportItem outcome{};
  if (getLoadReportItem(board_, 0, &outcome) < 1 || outcome.state == VARLO_LOAD_NONE) return false;
  loaded_ = outcome.scripts;
  total_ = std::max(outcome.scriptTotal, loaded_);
  return true;
}

}  // namespace varlo::viewer
