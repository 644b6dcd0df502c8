/*
 * Gathers what a LoadRegisterFiles call did into a LoadOutcome, and words its failures.
 * loadOutcome reads the board's step count and walks its load report. The first report item
 * describes the load as a whole. Later items add unread files or left-out setting lines. error
 * then checks the fields in a fixed order and returns the first problem found.
 */
#include "client/load_outcome.h"

#include "client/texts.h"

namespace varlo::client {
namespace {

bool isFile(int kind) {
  return kind == VARLO_REPORT_SCRIPT || kind == VARLO_REPORT_SETTING || kind == VARLO_REPORT_REGISTER;
}

// Any state not named here is worded as the load having ended before reaching the file.
const char* fileStateText(int state) {
  switch (state) {
    case VARLO_FILE_MISSING: return "nothing at that path";
    case VARLO_FILE_FOLDER: return "a folder";
    case VARLO_FILE_UNREADABLE: return "it cannot be read";
    default: return "the load ended before it";
  }
}

}  // namespace

std::string UnreadFile::text() const {
  return "\"" + path + "\", listed in the step directory file, cannot be read; its step holds nothing";
}

std::string UnreadFile::reason() const {
  return "\"" + path + "\" cannot be read (" + fileStateText(state) + ")";
}

std::string LeftOutLines::text() const {
  // "at" is used for a single line and "first at" for several.
  return "the load leaves out " + counted(count, "line") + " after [STREAM_OFF] in \"" + path + "\" (" +
         (count == 1 ? "at" : "first at") + " line " + std::to_string(firstLine) + ")";
}

const char* loadResultText(int result) {
  switch (result) {
    case -3: return "the board is not open";
    case -4: return "an exchange with the board failed";
    case -5: return "more steps than a board holds, or a pair that merges into more than 256 scripts";
    case VARLO_BAD_BOARD_INDEX: return "VARLO_BAD_BOARD_INDEX, no board at that index";
    default: return "unknown result";
  }
}

std::string LoadOutcome::error() const {
  // A nonzero result outranks everything the report says, because the report may not describe this
  // load.
  if (result != 0)
    return "the load failed: " + std::string(loadResultText(result)) + " (result " + std::to_string(result) + ")";
  if (state == VARLO_LOAD_DIRECTORY_UNREADABLE) return "cannot read the step directory file \"" + directory + "\"";
  // A zero step count is treated like an explicit VARLO_LOAD_NO_STEP report.
  if (state == VARLO_LOAD_NO_STEP || steps == 0)
    return "\"" + directory + "\" lists no step (a step directory file begins with \"[Varlo test steps Configure]\")";
  // Only the first unread file is worded. The rest are just counted, so three unread files give
  // one reason followed by a count of two more.
  if (!unreadFiles.empty())
    return "the load of \"" + directory + "\" is not whole: " + unreadFiles.front().reason() +
           (unreadFiles.size() > 1 ? ", and " + counted(long(unreadFiles.size() - 1), "more file") : "");
  return {};
}

LoadOutcome loadOutcome(int board, const std::string& directory, int result) {
  LoadOutcome outcome;
  outcome.result = result;
  outcome.directory = directory;
  outcome.steps = getRegisterStepsCntJustDownload(board);
  // A negative count from the library is treated as no steps.
  if (outcome.steps < 0) outcome.steps = 0;
  VarloLoadReportItem item{};
  // Each pass fetches item i, and the loop goes on only while i is below the value that call
  // returns.
  for (int i = 0; i < getLoadReportItem(board, i, &item); ++i) {
    const std::string path = item.path ? item.path : "";
    if (i == 0) {
      outcome.state = item.state;
      outcome.scripts = item.scripts;
      outcome.detail = item.name ? item.name : "";
    } else if (isFile(item.kind) && item.state != VARLO_FILE_READ) {
      // Only script, setting and register files are checked, and only a state other than
      // VARLO_FILE_READ counts as unread.
      outcome.unreadFiles.push_back({path, item.state});
    } else if (item.kind == VARLO_REPORT_LEFT_OUT) {
      // One entry a setting file: its lines come together.
      if (!outcome.leftOut.empty() && outcome.leftOut.back().path == path) ++outcome.leftOut.back().count;
      else outcome.leftOut.push_back({path, 1, int(item.line)});
    }
  }
  return outcome;
}

}  // namespace varlo::client
