// varlo-view: the live viewer of the Varlo H6W2.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/live_bench.h"
#include "viewer/viewer_options.h"
#include "viewer/viewer_window.h"

int main(int argc, char** argv) {
  using namespace varlo::viewer;
  // The command line is read before QApplication exists, so --help and mistakes print without a
  // display; a bad command line ends with status 2.
  const ParsedOptions parsed = parseViewerOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "varlo-view: %s\n%s", parsed.error.c_str(), viewerUsage());
    return 2;
  }
  const ViewerOptions& options = parsed.options;
  if (options.help) {
    std::fputs(viewerUsage(), stdout);
    return 0;
  }
  // Without a display Qt would abort; say so instead.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "varlo-view: no display is named (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n");
    return 3;
  }

  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("varlo-h6w2"));
  QApplication::setApplicationName(QStringLiteral("varlo-view"));
  QApplication::setDesktopFileName(QStringLiteral("varlo-view"));
  ViewerWindow window;
  int status = 0;
  // With --quit and no bench, the status follows `ok` and the viewer quits. With --bench, a failed
  // start-up quits with 1; otherwise the live bench runs, prints its report and quits. Without
  // either, the viewer stays open even when start-up failed.
  QObject::connect(&window, &ViewerWindow::startedUp, &window, [&](bool ok, const QString& message) {
    if (!ok) std::fprintf(stderr, "varlo-view: %s\n", message.toLocal8Bit().constData());
    if (options.quit && options.benchSeconds <= 0) {
      status = ok ? 0 : 1;
      QApplication::quit();
      return;
    }
    if (options.benchSeconds > 0) {
      if (!ok) {
        status = 1;
        QApplication::quit();
        return;
      }
      runLiveBench(*window.live(), options.benchSeconds, [&](const std::string& report) {
        std::fputs(report.c_str(), stdout);
        std::fflush(stdout);
        QApplication::quit();
      });
    }
  });
  if (options.fullscreen)
    window.showFullScreen();
  else
    window.show();
  // A zero timeout defers startUp() until the event loop runs, so the window is shown and the
  // startedUp handler is connected first.
  QTimer::singleShot(0, &window, [&] { window.startUp(options); });
  const int result = QApplication::exec();
  // A status set by the startedUp handler takes precedence over exec()'s own result.
  return status ? status : result;
}
