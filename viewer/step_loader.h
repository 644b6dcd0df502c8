#pragma once
// LoadRegisterFiles on a thread of its own, its log lines and progress
// passed to the Qt event loop as they come.
#include <QObject>
#include <QString>

#include <mutex>

#include "viewer/board_access.h"
#include <thread>

namespace varlo::viewer {

class StepLoader : public QObject {
  Q_OBJECT
 public:
  // `boardAccess` is held for the whole load.
  StepLoader(BoardAccess& boardAccess, QObject* parent = nullptr);
  // Waits for a load under way.
  ~StepLoader() override;

  bool busy() const { return busy_; }
  // Starts loading the step directory file into the board; false when a
  // load is under way.
  bool start(int board, const QString& directoryFile);
  // A log line of the load under way (called on the object's thread): shown,
  // and the progress read again.
  void takeLine(const QString& line);

 signals:
  void logLine(const QString& line);
  // Scripts stored so far out of the scripts the load compiles (known
  // once the files the directory names are read).
  void progress(int loaded, int total);
  // LoadRegisterFiles' result (0: stored).
  void finished(int result);

 private:
  BoardAccess& boardAccess_;
  std::jthread thread_;
  bool busy_ = false;
  // Takes the scripts stored so far and the scripts to store from the
  // board's load report; false before any load.
  bool readProgress();

  int board_ = -1;
  int loaded_ = 0, total_ = 0;
};

}  // namespace varlo::viewer
