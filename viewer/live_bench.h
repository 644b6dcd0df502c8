#pragma once
// varlo-view --bench: the live view measured while it runs, after a second
// to settle: frames captured and shown per second, and what was dropped.
#include <functional>
#include <string>

namespace varlo::viewer {

class LivePanel;

// Measures `live` (already live) for `seconds` and calls `done` with the
// report, a few "name value" lines.
void runLiveBench(LivePanel& live, double seconds, std::function<void(const std::string& report)> done);

}  // namespace varlo::viewer
