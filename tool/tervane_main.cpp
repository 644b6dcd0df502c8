// Tervane, the split/merge tool, in its command-line form.
#include <iostream>
#include <string>
#include <vector>

#include "tool/tervane_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return varlo::runTervaneCommand(args, std::cerr);
}
