// Tervane, the split/merge tool: with arguments its command-line form, which
// needs no display; without arguments its dialog. On Linux the dialog is a
// program of its own (tervane-dialog, Qt), so that this one links no Qt; on
// Windows it is built in (tool/windows).
#include <iostream>
#include <string>
#include <vector>

#include "tool/tervane_cli.h"

#ifdef _WIN32
#include <cstdio>

#include "tool/windows/tervane_win32_dialog.h"

namespace {

// Tervane.exe is a GUI program, so that a double-click opens no console. Its
// command-line output goes to the handles its parent gave it (redirections)
// or else to the console of the parent (cmd.exe, PowerShell).
void useParentConsole() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (std::freopen("CONOUT$", "w", stderr) == nullptr) return;
  if (std::freopen("CONOUT$", "w", stdout) == nullptr) return;
}

}  // namespace
#else
#include "tool/dialog_program.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc <= 1) return varlo::win32::runTervaneWindow(GetModuleHandleW(nullptr));
  useParentConsole();
#else
  if (argc <= 1) return varlo::execTervaneDialog(argc == 1 ? argv[0] : nullptr, std::cerr);
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  return varlo::runTervaneCommand(args, std::cerr);
}
