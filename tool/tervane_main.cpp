// Tervane, the split/merge tool: with arguments its command-line form, which
// needs no display and links no Qt; without arguments it becomes its dialog
// program (tervane-dialog).
#include <iostream>
#include <string>
#include <vector>

#include "tool/dialog_program.h"
#include "tool/tervane_cli.h"

int main(int argc, char** argv) {
  if (argc <= 1) return varlo::execTervaneDialog(argc == 1 ? argv[0] : nullptr, std::cerr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return varlo::runTervaneCommand(args, std::cerr);
}
