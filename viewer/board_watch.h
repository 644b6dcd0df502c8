#pragma once
// The library's hot-plug news on the Qt event loop: notification writes its
// messages into the platform's host message channel, whose readable end a
// QSocketNotifier watches.
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace varlo::platform {
class HostMessageChannel;
}

namespace varlo::viewer {

class BoardWatch : public QObject {
  Q_OBJECT
 public:
  explicit BoardWatch(QObject* parent = nullptr);
  // Stops notification before the channel closes.
  ~BoardWatch() override;

  // Whether notification runs (false when no hot-plug source can watch).
  bool watching() const { return watching_; }

 signals:
  void arrived(int index, int portNumber);
  void removed(int index);

 private:
  void readMessages();

  std::unique_ptr<platform::HostMessageChannel> channel_;
  bool watching_ = false;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace varlo::viewer
