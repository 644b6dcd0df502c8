#pragma once
// Tervane without arguments: the dialog is a program of its own
// (tervane-dialog), so that the command-line form links no Qt. Tervane
// replaces itself with it, and the user sees the dialog's window.

#include <filesystem>
#include <ostream>
#include <vector>

namespace varlo {

// Where the dialog program is looked for, in order: beside the running
// Tervane (the build tree), then in the install's libexec folder reached
// from Tervane's folder (bin/../libexec/varlo-h6w2). `programFolder` is the
// running Tervane's folder; empty when unknown, which leaves the install's
// libexec folder by its full path.
std::vector<std::filesystem::path> dialogProgramCandidates(const std::filesystem::path& programFolder);

// The folder of the running program; empty when unknown.
std::filesystem::path runningProgramFolder();

// Replaces the process with the first dialog program that starts, with
// `argv0` as its argument 0 and no further arguments. Returns only when none
// starts, after writing why to `err`: gives tervaneExitNoDialog.
int execTervaneDialog(const char* argv0, std::ostream& err);

}  // namespace varlo
