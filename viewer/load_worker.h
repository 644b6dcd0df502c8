#pragma once
// LoadRegisterFiles on a thread of its own. Its log lines are gathered as
// they come and handed to the Qt event loop in batches, a few times a
// second, with the progress they tell: a load of thousands of scripts
// costs the window a few dozen updates, not one per line.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <mutex>
#include <string>
#include <thread>

#include "viewer/board_turns.h"

namespace varlo::viewer {

class LoadWorker : public QObject {
  Q_OBJECT
 public:
  // `boardTurns` is held for the whole load.
  LoadWorker(BoardTurns& boardTurns, QObject* parent = nullptr);
  // Waits for a load under way (closing the board ends it).
  ~LoadWorker() override;

  bool busy() const { return busy_; }
  // Starts loading the step directory file into the board; false when a
  // load is under way.
  bool start(int board, const QString& directoryFile);
  // Waits until the load thread has ended; its finished() still comes
  // through the event loop.
  void wait();
  // From the load thread: a log line to hand on with the next batch.
  void queueLine(QString line);

  // How often the gathered log lines and the progress are handed on while a
  // load runs.
  static constexpr int kBatchIntervalMs = 100;

 signals:
  // Log lines in the order they came, a batch at a time.
  void logLines(const QStringList& lines);
  // Scripts stored so far out of the scripts the load compiles (known
  // once the files the directory names are read).
  void progress(int loaded, int total);
  // LoadRegisterFiles' result (0: stored) and why the load failed, in
  // the words every host of the library uses (empty when the step
  // directory file was loaded whole; a file it names that cannot be read
  // fails the load with result 0). After a failed load the progress stays
  // at what was loaded.
  void finished(int result, const QString& error);

 private:
  // On the object's thread: hands on the lines gathered so far.
  void takePending();

  BoardTurns& boardTurns_;
  std::jthread thread_;
  QTimer* batch_;
  bool busy_ = false;
  // Takes the scripts stored so far and the scripts to store from the
  // board's load report; false before any load.
  bool readProgress();

  int board_ = -1;
  std::string path_;  // the step directory file
  int loaded_ = 0, total_ = 0;
  std::mutex pendingMutex_;
  QStringList pending_;  // guarded by pendingMutex_
};

}  // namespace varlo::viewer
