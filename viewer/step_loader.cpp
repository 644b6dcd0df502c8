#include "viewer/step_loader.h"

#include <QMetaObject>

#include <algorithm>
#include <map>

#include "VarloH6W2DllWinXP.h"

namespace varlo::viewer {
namespace {

// The log callback carries an int: it names the loader in this table.
std::mutex loadersMutex;
std::map<int, StepLoader*> loaders;
int nextLoaderId = 1;

void VARLO_CALL onLogLine(int, const char* text, int loaderId) {
  QString line = QString::fromUtf8(text);
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  std::lock_guard lock(loadersMutex);
  const auto found = loaders.find(loaderId);
  if (found == loaders.end()) return;
  // The loader lives until its thread has ended; a call queued to it is
  // dropped if it is gone by the time the event loop gets there.
  StepLoader* loader = found->second;
  QMetaObject::invokeMethod(loader, [loader, line] { loader->takeLine(line); }, Qt::QueuedConnection);
}

}  // namespace

StepLoader::StepLoader(BoardAccess& boardAccess, QObject* parent) : QObject(parent), boardAccess_(boardAccess) {}

StepLoader::~StepLoader() {
  if (thread_.joinable()) thread_.join();
}

bool StepLoader::start(int board, const QString& directoryFile) {
  if (busy_) return false;
  if (thread_.joinable()) thread_.join();
  busy_ = true;
  board_ = board;
  loaded_ = total_ = 0;
  emit progress(0, 0);
  int id;
  {
    std::lock_guard lock(loadersMutex);
    id = nextLoaderId++;
    loaders[id] = this;
  }
  thread_ = std::jthread([this, id, board, path = directoryFile.toLocal8Bit().toStdString()] {
    int result;
    {
      std::lock_guard access(boardAccess_);
      result = LoadRegisterFiles(board, path.c_str(), onLogLine, id);
    }
    {
      std::lock_guard lock(loadersMutex);
      loaders.erase(id);
    }
    // Queued after every log line of the load.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
          busy_ = false;
          readProgress();
          emit progress(total_, total_);
          emit finished(result);
        },
        Qt::QueuedConnection);
  });
  return true;
}

void StepLoader::takeLine(const QString& line) {
  emit logLine(line);
  if (readProgress()) emit progress(loaded_, total_);
}

bool StepLoader::readProgress() {
  // The load's report tells how far it got, also while it runs.
  VarloLoadReportItem outcome{};
  if (getLoadReportItem(board_, 0, &outcome) < 1 || outcome.state == VARLO_LOAD_NONE) return false;
  loaded_ = outcome.scripts;
  total_ = std::max(outcome.scriptTotal, loaded_);
  return true;
}

}  // namespace varlo::viewer
