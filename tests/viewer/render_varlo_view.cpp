// Renders varlo-view's window to a PNG file, for the documentation, once the
// start-up given on the command line is done and the live view has run a
// few seconds:
//   render_varlo_view OUT.png --load DIR --run NAME --live
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "viewer/viewer_window.h"

int main(int argc, char** argv) {
  using namespace varlo::viewer;
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_varlo_view OUT.png [varlo-view options]\n");
    return 2;
  }
  const ParsedOptions parsed = parseViewerOptions(std::vector<std::string>(argv + 2, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "render_varlo_view: %s\n", parsed.error.c_str());
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  ViewerWindow window;
  window.resize(1280, 800);
  window.show();
  int status = 1;
  QObject::connect(&window, &ViewerWindow::startedUp, &window, [&](bool ok, const QString& message) {
    if (!ok) std::fprintf(stderr, "render_varlo_view: %s\n", message.toLocal8Bit().constData());
    QTimer::singleShot(3000, &window, [&] {
      status = window.grab().save(out) ? 0 : 1;
      QApplication::quit();
    });
  });
  QTimer::singleShot(0, &window, [&] { window.startUp(parsed.options); });
  QApplication::exec();
  return status;
}
