// Tervane, the split/merge tool: with arguments its command-line form, which
// needs no display; without arguments its dialog.
#include <iostream>
#include <string>
#include <vector>

#include "tool/tervane_app.h"
#include "tool/tervane_cli.h"

int main(int argc, char** argv) {
  if (argc <= 1) return varlo::runTervaneDialog(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return varlo::runTervaneCommand(args, std::cerr);
}
