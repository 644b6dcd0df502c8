/*
 * Starts the dialog program's window. runTervaneDialog refuses early when no display is named. It
 * then builds the QApplication under a handler that turns Qt's fatal startup message into the same
 * no-display message and exit status, puts the earlier handler back, and runs the dialog modally.
 */
#include "tool/tervane_app.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

#include "tool/tervane_cli.h"
#include "tool/tervane_dialog.h"

namespace varlo {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

const char* valueOf(const char* name) { return isSet(name) ? std::getenv(name) : "(unset)"; }

int noDisplay(const std::string& reason) {
  std::cerr << "Tervane: cannot open the dialog: " << reason << " (DISPLAY " << valueOf("DISPLAY")
            << ", WAYLAND_DISPLAY " << valueOf("WAYLAND_DISPLAY")
            << ").\nRun \"Tervane --help\" for the command-line form, which needs no display.\n";
  return tervaneExitNoDisplay;
}

QtMessageHandler qtHandler = nullptr;

// While the application starts, a display that cannot be reached ends the
// program with the message above instead of Qt's abort.
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // std::_Exit ends the process at once, before Qt can abort, and runs no destructors of the
  // half-built application.
  if (type == QtFatalMsg) std::_Exit(noDisplay("no display could be reached"));
  qtHandler(type, context, message);
}

}  // namespace

int runTervaneDialog(int argc, char** argv) {
  // QT_QPA_PLATFORM counts too, so a platform such as offscreen can run without either display
  // variable.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM"))
    return noDisplay("no display is named");
  qtHandler = qInstallMessageHandler(startupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(qtHandler);
  QApplication::setApplicationName(QStringLiteral("Tervane"));
  QApplication::setDesktopFileName(QStringLiteral("tervane"));
  QApplication::setWindowIcon(tervaneIcon());
  TervaneDialog dialog;
  dialog.show();
  dialog.exec();
  return tervaneExitSuccess;
}

}  // namespace varlo
