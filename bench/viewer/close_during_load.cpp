// Closing varlo-view's window during a load: board 0 opened in the window,
// the step directory loading, the window closed once SCRIPTS scripts are
// stored. Prints how long close() took (it closes the board, which ends the
// load, and waits for the load thread), how long until the window was gone,
// the scripts stored, and whether another opening of the board then succeeds.
//   close_during_load DIRECTORY_FILE [SCRIPTS]
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "VarloH6W2DllWinXP.h"
#include "viewer/viewer_window.h"

int main(int argc, char** argv) {
  using namespace varlo::viewer;
  QApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: close_during_load DIRECTORY_FILE [SCRIPTS]\n");
    return 2;
  }
  const int scripts = argc == 3 ? std::atoi(argv[2]) : 2;
  FilePickers pickers;
  pickers.stepDirectory = [](QWidget*, const QString&) { return QString(); };
  pickers.snapshot = [](QWidget*) { return QString(); };
  auto window = std::make_unique<ViewerWindow>(std::move(pickers));
  window->show();
  if (!window->boards()->open(0) || !window->steps()->load(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "close_during_load: %s\n", window->boards()->statusText().toLocal8Bit().constData());
    return 1;
  }
  int status = 1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const int stored = window->steps()->progressBar()->value();
    if (!window->steps()->loading()) {
      std::fprintf(stderr, "close_during_load: the load ended before %d scripts\n", scripts);
      QApplication::quit();
      return;
    }
    if (stored < scripts) return;
    poll.stop();
    QElapsedTimer clock;
    clock.start();
    window->close();
    const double closeMs = clock.nsecsElapsed() / 1e6;
    window.reset();
    const double goneMs = clock.nsecsElapsed() / 1e6;
    // The window discarded the table: find the boards again and open board 0.
    const bool free = lookingViewableVarlos() >= 1 && bInitUsbDevice(0, nullptr) >= 0;
    CloseUsbDevice(0);
    freeVarlosInfoListQueue();
    std::printf("scripts_stored %d\nclose_ms %.1f\nwindow_gone_ms %.1f\nboard_free_again %s\n", stored, closeMs,
                goneMs, free ? "yes" : "no");
    status = free ? 0 : 1;
    QApplication::quit();
  });
  poll.start(1);
  QApplication::exec();
  return status;
}
