#pragma once
// The library's hot-plug news on the Qt event loop: notification writes its
// messages into a pipe whose read end a QSocketNotifier watches.
#include <QObject>
#include <QSocketNotifier>

namespace varlo::viewer {

class BoardWatch : public QObject {
  Q_OBJECT
 public:
  explicit BoardWatch(QObject* parent = nullptr);
  // Stops notification before the pipe closes.
  ~BoardWatch() override;

  // Whether notification runs (false when no hot-plug source can watch).
  bool watching() const { return watching_; }

 signals:
  void arrived(int index, int portNumber);
  void removed(int index);

 private:
  void readMessages();

  int pipe_[2] = {-1, -1};
  bool watching_ = false;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace varlo::viewer
