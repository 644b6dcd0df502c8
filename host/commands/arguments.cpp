/*
 * Implements the number checks the commands share and the deferral of global options met among a
 * command's own arguments.
 */
#include "host/commands/arguments.h"

#include <cstdlib>

namespace varlo::host {

bool parseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal; the whole text must be used and
  // the value in range, so "12abc" and "" are refused.
  value = std::strtol(text.c_str(), &end, 0);
  return !text.empty() && *end == 0 && value >= low && value <= high;
}

bool isNumber(const std::string& text) {
  long value = 0;
  return parseNumber(text, -0x7FFFFFFF, 0x7FFFFFFF, value);
}

bool isGlobalOption(const std::string& arg) {
  for (const char* name : {"-b", "--board", "--serial", "--location", "-v", "--verbose", "-q", "--quiet", "-h",
                           "--help", "--version"}) {
    const std::string option(name);
    // Long options also match in --name=value form, e.g. "--serial=AB1"; short ones match only
    // exactly.
    if (arg == option || (option.starts_with("--") && arg.starts_with(option + "="))) return true;
  }
  return false;
}

void Arguments::deferGlobalOption() {
  const std::string option = take();
  deferred_.push_back(option);
  // "--serial=AB1" is not equal to "--serial", so an option with its value after '=' takes no
  // further argument.
  const bool takesValue = option == "-b" || option == "--board" || option == "--serial" || option == "--location";
  if (takesValue && !empty()) deferred_.push_back(take());
}

bool parseBoardIndex(const std::string& text, int& index) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Decimal only, unlike parseNumber: "0x10" and "-1" are refused.
  if (text.empty() || *end || value < 0 || value > 1000000) return false;
  index = static_cast<int>(value);
  return true;
}

}  // namespace varlo::host
