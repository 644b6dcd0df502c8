#pragma once
// Tervane's command-line form: "split SCRIPT SETTING REGISTER" and
// "merge OUTPUT SETTING REGISTER" do the work of the dialog's "Split" and
// "Merge" buttons without a window.

#include <ostream>
#include <string>
#include <vector>

namespace varlo {

// Exit statuses of the command-line form.
inline constexpr int tervaneExitSuccess = 0;
inline constexpr int tervaneExitFileError = 1;  // a file could not be opened or written
inline constexpr int tervaneExitUsage = 2;
inline constexpr int tervaneExitNoDisplay = 3;  // no arguments, and no display for the dialog
inline constexpr int tervaneExitNoDialog = 4;   // no arguments, and the dialog program does not start

// Runs one command given by `args` (the arguments after the program name).
// Errors and the usage text go to `err`.
int runTervaneCommand(const std::vector<std::string>& args, std::ostream& err);

}  // namespace varlo
