#pragma once
// What the last load of a board did: the outcome, each file the step
// directory names and whether it was read, the reserved entries, the steps
// stored and the setting lines a pair's merge leaves out. The loader fills
// it as it goes; hosts read it through getLoadReportItem(), also from
// another thread while the load runs (its own lock, not the board's).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace varlo {

// The outcome of a load; the numbers are the header's VARLO_LOAD_*.
enum class LoadState : int32_t {
  none = 0,                 // no load since the board table was built
  running = 1,              // a load is under way
  done = 2,                 // every file named was read and every script stored
  filesUnread = 3,          // done, but files named could not be read: their steps hold nothing
  directoryUnreadable = 4,  // the step directory file cannot be read
  noStep = 5,               // the step directory file (or the run-script's entries) lists no step
  notOpen = 6,              // the board is not open
  linkFailed = 7,           // an exchange with the board failed; the load ended there
  tooManySteps = 8,         // more steps than a board holds, or a pair that merges into more than 256 scripts
};

// Whether a named file was read; the numbers are the header's VARLO_FILE_*.
enum class FileState : int32_t {
  notRead = 0,     // the load ended before it
  read = 1,
  missing = 2,     // nothing at that path
  folder = 3,      // a folder
  unreadable = 4,  // there, but it could not be read (rights, a read error)
};

// The numbers are the header's VARLO_REPORT_*.
enum class ReportKind : int32_t {
  outcome = 0,   // always the first item
  script = 1,    // the script file of an entry
  setting = 2,   // the setting file of a pair
  registers = 3, // the register file of a pair
  reserved = 4,  // a reserved entry
  step = 5,      // a script compiled and stored
  leftOut = 6,   // a line of a setting file that the pair's merge leaves out
};

// One item as a host reads it: the texts stay the report's.
struct ReportItemView {
  ReportKind kind = ReportKind::outcome;
  int32_t state = 0;      // outcome: LoadState; a file: FileState
  int32_t entry = -1;     // the step directory entry, from 0
  int32_t stepId = -1;    // a file, reserved: its entry's first step id; step: its id
  int32_t line = 0;       // leftOut: the line number, from 1
  int32_t stepCount = 0;  // outcome: the step count sent to the board
  int32_t scripts = 0;    // outcome: scripts compiled so far
  int32_t scriptTotal = 0;  // outcome: scripts the load compiles, once the files are read
  const char* path = "";
  const char* name = "";
};

class LoadReport {
 public:
  // Forgets the last load and starts the report of a new one, from the
  // step directory file at `directoryPath` ("" for a run-script's entries).
  void begin(std::string directoryPath);
  // Ends the load with `state`; `detail` says in words why it failed.
  void finish(LoadState state, std::string detail = {});
  // Ends the load: done, or filesUnread when a file named was not read;
  // directoryUnreadable or noStep when the directory said so on the way.
  void finishLoaded();
  // What the directory read found, before the steps are loaded.
  void noteDirectory(LoadState state);

  // The items of one entry, in entry order.
  void addFile(ReportKind kind, int entry, int stepId, std::string path, std::string name, FileState state);
  void addReserved(int entry, int stepId);
  void addStep(int entry, int stepId, std::string scriptName, std::string displayName);
  void addLeftOut(int entry, std::string settingPath, int line);
  void setTotals(int stepCount, int scriptTotal);

  // Item `index` (0: the outcome), or none past the end; *count (when
  // given) receives the number of items at the same time. Its texts stay
  // valid until the next begin().
  std::optional<ReportItemView> item(size_t index, size_t* count = nullptr) const;

 private:
  struct Item {
    ReportKind kind;
    int32_t state;
    int32_t entry;
    int32_t stepId;
    int32_t line;
    std::string path;
    std::string name;
  };

  mutable std::mutex mutex_;
  LoadState state_ = LoadState::none;
  std::optional<LoadState> directoryState_;  // directoryUnreadable or noStep, when so
  bool filesUnread_ = false;
  std::string directoryPath_;
  std::string detail_;  // set before the state becomes final, then left alone
  int32_t stepCount_ = 0;
  int32_t scripts_ = 0;
  int32_t scriptTotal_ = 0;
  // A deque: an item keeps its place (and its texts) while items are added.
  std::deque<Item> items_;
};

}  // namespace varlo
