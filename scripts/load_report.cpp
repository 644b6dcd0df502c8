/*
 * Records what one load of a board did, with each method taking the report's own mutex so a host
 * can read items while the loader is still adding them. begin() clears the last load, the add
 * calls append items in entry order, and setTotals() fills the counts. finish() or finishLoaded()
 * then sets the final state. item() gives the outcome at index 0 and the added items from index 1
 * on.
 */
#include "scripts/load_report.h"

namespace varlo {

void LoadReport::begin(std::string directoryPath) {
  std::lock_guard lock(mutex_);
  state_ = LoadState::running;
  directoryState_.reset();
  filesUnread_ = false;
  directoryPath_ = std::move(directoryPath);
  detail_.clear();
  stepCount_ = scripts_ = scriptTotal_ = 0;
  items_.clear();
}

void LoadReport::finish(LoadState state, std::string detail) {
  std::lock_guard lock(mutex_);
  detail_ = std::move(detail);
  state_ = state;
}

void LoadReport::finishLoaded() {
  std::lock_guard lock(mutex_);
  // A state noted by the directory read wins; otherwise any file that was not read turns done into
  // filesUnread.
  state_ = directoryState_ ? *directoryState_ : filesUnread_ ? LoadState::filesUnread : LoadState::done;
}

void LoadReport::noteDirectory(LoadState state) {
  std::lock_guard lock(mutex_);
  directoryState_ = state;
}

void LoadReport::addFile(ReportKind kind, int entry, int stepId, std::string path, std::string name,
                         FileState state) {
  std::lock_guard lock(mutex_);
  // Any state other than read makes finishLoaded() end the load as filesUnread.
  if (state != FileState::read) filesUnread_ = true;
  items_.push_back({kind, static_cast<int32_t>(state), entry, stepId, 0, std::move(path), std::move(name)});
}

void LoadReport::addReserved(int entry, int stepId) {
  std::lock_guard lock(mutex_);
  items_.push_back({ReportKind::reserved, 0, entry, stepId, 0, {}, {}});
}

void LoadReport::addStep(int entry, int stepId, std::string scriptName, std::string displayName) {
  std::lock_guard lock(mutex_);
  // Counts scripts as they are stored, so a host reading the outcome while the load runs sees its
  // progress.
  ++scripts_;
  items_.push_back({ReportKind::step, 0, entry, stepId, 0, std::move(scriptName), std::move(displayName)});
}

void LoadReport::addLeftOut(int entry, std::string settingPath, int line) {
  std::lock_guard lock(mutex_);
  items_.push_back({ReportKind::leftOut, 0, entry, -1, line, std::move(settingPath), {}});
}

void LoadReport::setTotals(int stepCount, int scriptTotal) {
  std::lock_guard lock(mutex_);
  stepCount_ = stepCount;
  scriptTotal_ = scriptTotal;
}

std::optional<ReportItemView> LoadReport::item(size_t index, size_t* count) const {
  std::lock_guard lock(mutex_);
  // The outcome item is counted too: with three items added, *count is 4 and indexes 0 to 3 are
  // valid.
  if (count) *count = items_.size() + 1;
  ReportItemView view;
  if (index == 0) {
    view.state = static_cast<int32_t>(state_);
    view.stepCount = stepCount_;
    view.scripts = scripts_;
    view.scriptTotal = scriptTotal_;
    view.path = directoryPath_.c_str();
    // The detail is written only before the state becomes final.
    if (state_ != LoadState::running) view.name = detail_.c_str();
    return view;
  }
  if (index > items_.size()) return std::nullopt;
  // Index 1 is the first added item, hence the minus one.
  const Item& item = items_[index - 1];
  view.kind = item.kind;
  view.state = item.state;
  view.entry = item.entry;
  view.stepId = item.stepId;
  view.line = item.line;
  view.path = item.path.c_str();
  view.name = item.name.c_str();
  return view;
}

}  // namespace varlo
