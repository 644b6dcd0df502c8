// Renders Tervane's dialog to a PNG file, for the documentation:
//   QT_QPA_PLATFORM=offscreen render_tervane_dialog OUT.png
// The edit boxes show example names, as after choosing a script, a setting
// file and a register file and splitting.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>

#include "tool/tervane_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_tervane_dialog OUT.png\n");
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
  dialog.findChild<QLabel*>(QStringLiteral("idc1012"))->setText(QStringLiteral("Processing split test step has done!"));
  dialog.show();
  QApplication::processEvents();
  return dialog.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
