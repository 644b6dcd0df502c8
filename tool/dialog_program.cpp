/*
 * Finds the separate dialog program and replaces the running process with it.
 * dialogProgramCandidates gives the paths to try, built from the running program's folder or, when
 * that is unknown, from the install folder's full path. execTervaneDialog tries them in order
 * through platform::replaceProcess. A candidate that starts takes over the process, so the loop
 * goes on only after a failure, and one message goes to err when none starts.
 */
#include "tool/dialog_program.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/programs/process.h"
#include "tool/tervane_cli.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

// Set by the build: the program's name, the way from the installed bin
// folder to its folder, and that folder's full path.
constexpr const char* dialogProgramName = TERVANE_DIALOG_NAME;
constexpr const char* dialogFromBin = TERVANE_DIALOG_FROM_BINDIR;
constexpr const char* dialogInstallFolder = TERVANE_DIALOG_INSTALL_DIR;

std::string quoted(const fs::path& path) {
  std::string text(1, '"');
  text += path.string();
  text += '"';
  return text;
}

}  // namespace

std::vector<fs::path> dialogProgramCandidates(const fs::path& programFolder) {
  if (programFolder.empty()) return {fs::path(dialogInstallFolder) / dialogProgramName};
  // lexically_normal folds the ".." of the way from bin on the text alone, without looking at the
  // disk.
  return {programFolder / dialogProgramName, (programFolder / dialogFromBin).lexically_normal() / dialogProgramName};
}

fs::path runningProgramFolder() { return platform::runningProgramPath().parent_path(); }

int execTervaneDialog(const char* argv0, std::ostream& err) {
  const auto candidates = dialogProgramCandidates(runningProgramFolder());
  std::string notStarted;  // the candidates that exist but did not start, with why
  for (const fs::path& candidate : candidates) {
    const int error = platform::replaceProcess(candidate, argv0 != nullptr ? argv0 : "Tervane");
    // A missing file or folder is skipped silently and any other error is reported, so the "not
    // installed" text appears only when every candidate gave one of these two.
    if (error == ENOENT || error == ENOTDIR) continue;
    if (!notStarted.empty()) notStarted += ", ";
    notStarted += "cannot start ";
    notStarted += quoted(candidate);
    notStarted += " (";
    notStarted += std::strerror(error);
    notStarted += ')';
  }
  err << "Tervane: cannot open the dialog: ";
  if (!notStarted.empty()) {
    err << notStarted;
  } else {
    err << "the dialog program is not installed (looked for ";
    for (std::size_t i = 0; i < candidates.size(); ++i)
      err << (i == 0 ? "" : i + 1 == candidates.size() ? " and " : ", ") << quoted(candidates[i]);
    err << ')';
  }
  err << ".\nRun \"Tervane --help\" for the command-line form, which needs no display.\n";
  return tervaneExitNoDialog;
}

}  // namespace varlo
