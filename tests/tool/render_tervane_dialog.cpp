// Renders Tervane's dialog to a PNG file, for the documentation:
//   QT_QPA_PLATFORM=offscreen render_tervane_dialog OUT.png [failure|warning]
// The edit boxes show example names, as after choosing a script, a setting
// file and a register file and splitting; "failure" shows a split that
// failed on a long path instead, "warning" a merge with a warning.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>

#include "tool/tervane_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString mode = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
  if (argc < 2 || argc > 3 || !(mode.isEmpty() || mode == "failure" || mode == "warning")) {
    std::fprintf(stderr, "usage: render_tervane_dialog OUT.png [failure|warning]\n");
    return 2;
  }
  varlo::TervaneDialog dialog([](QWidget*, const varlo::FileRequest&) { return std::nullopt; });
  const struct {
    const char* control;
    const char* text;
  } examples[] = {
      {"idc1001", "/home/lab/steps/imx-preview.txt"},
      {"idc1002", "imx-preview.setting.txt"},
      {"idc1004", "imx-preview.Register.ovt"},
      {"idc1008", "/home/lab/steps/imx-preview.setting.txt"},
      {"idc1009", "/home/lab/steps/imx-preview.Register.ovt"},
      {"idc1010", "imx-preview.setting+imx-preview.Register.txt"},
  };
  for (const auto& example : examples)
    dialog.findChild<QLineEdit*>(QString::fromLatin1(example.control))->setText(QString::fromLatin1(example.text));
  if (mode == "failure")
    dialog.showStatus(QStringLiteral("Processing split test step failed: cannot open test-step script "
                                     "\"/home/lab/camera-modules/front-imx-2592x1944-10bit-4lanes/preview/"
                                     "imx-preview-with-a-name-longer-than-the-line.txt\""));
  else if (mode == "warning")
    dialog.showStatus(QStringLiteral("Processing merge test step has done!"),
                      QStringLiteral("Warning: the merge leaves out 2 lines after [STREAM_OFF] in "
                                     "\"/home/lab/steps/imx-preview.setting.txt\" (first at line 8)"));
  else
    dialog.showStatus(QStringLiteral("Processing split test step has done!"));
  dialog.show();
  QApplication::processEvents();
  return dialog.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
