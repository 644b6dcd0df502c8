/*
 * Reads the command-line arguments, runs one split or merge, and turns its outcome into an exit
 * status and lines on err.
 */
#include "tool/tervane_cli.h"

#include "tool/tervane_jobs.h"

namespace varlo {
namespace {

constexpr const char* usageText =
    "usage: Tervane split SCRIPT SETTING REGISTER\n"
    "       Tervane merge OUTPUT SETTING REGISTER\n"
    "  split  writes the script's I2C_W/I2C_R lines to REGISTER and the rest to SETTING\n"
    "  merge  writes one script per I2C device of REGISTER: OUTPUT, then OUTPUT~01.txt, ...\n"
    "Without arguments Tervane opens its dialog window.\n";

// Writes the outcome's failure or warning as one line each.
int report(const TervaneOutcome& outcome, std::ostream& err) {
  if (!outcome.succeeded()) {
    err << "Tervane: " << outcome.failure << '\n';
    return tervaneExitFileError;
  }
  // A warning still gives tervaneExitSuccess.
  if (!outcome.warning.empty()) err << "Tervane: warning: " << outcome.warning << '\n';
  return tervaneExitSuccess;
}

}  // namespace

int runTervaneCommand(const std::vector<std::string>& args, std::ostream& err) {
  // Help goes to err too and counts as success.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    err << usageText;
    return tervaneExitSuccess;
  }
  // Any other form, such as "split a b" with three arguments, prints the usage and gives
  // tervaneExitUsage.
  if (args.size() != 4 || (args[0] != "split" && args[0] != "merge")) {
    err << usageText;
    return tervaneExitUsage;
  }
  // The three paths are passed in the order of the usage text.
  return report(args[0] == "split" ? runSplit(args[1], args[2], args[3])
                                   : runMerge(args[1], args[2], args[3]),
                err);
}

}  // namespace varlo
