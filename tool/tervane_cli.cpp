#include "tool/tervane_cli.h"

#include "convert/merge.h"
#include "convert/split.h"

namespace varlo {
namespace {

constexpr const char* usageText =
    "usage: Tervane split SCRIPT SETTING REGISTER\n"
    "       Tervane merge OUTPUT SETTING REGISTER\n"
    "  split  writes the script's I2C_W/I2C_R lines to REGISTER and the rest to SETTING\n"
    "  merge  writes one script per I2C device of REGISTER: OUTPUT, then OUTPUT~01.txt, ...\n";

int fileError(std::ostream& err, const std::string& what, const std::string& path) {
  err << "Tervane: cannot " << what << " \"" << path << "\"\n";
  return tervaneExitFileError;
}

int split(const std::string& script, const std::string& setting, const std::string& registerFile,
          std::ostream& err) {
  switch (SplitTestStep(script, setting, registerFile)) {
    case 0:
      return tervaneExitSuccess;
    case -3:
      return fileError(err, "open test-step script", script);
    case -1:
      return fileError(err, "write setting file", setting);
    default:
      return fileError(err, "write register file", registerFile);
  }
}

int merge(const std::string& output, const std::string& setting, const std::string& registerFile,
          std::ostream& err) {
  switch (MergeSettingAndRegister(output, setting, registerFile)) {
    case -1:
      return fileError(err, "open setting file", setting);
    case -2:
      return fileError(err, "open register file", registerFile);
    case -3:
      return fileError(err, "write test-step script", output);
    default:  // the number of scripts written
      return tervaneExitSuccess;
  }
}

}  // namespace

int runTervaneCommand(const std::vector<std::string>& args, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    err << usageText;
    return tervaneExitSuccess;
  }
  if (args.size() != 4 || (args[0] != "split" && args[0] != "merge")) {
    err << usageText;
    return tervaneExitUsage;
  }
  return args[0] == "split" ? split(args[1], args[2], args[3], err)
                            : merge(args[1], args[2], args[3], err);
}

}  // namespace varlo
