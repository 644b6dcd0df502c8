#pragma once
// What the watches of the board directory (one per system: posix/, windows/
// board_directory_watch.cpp) share: turning an entry that appeared or went
// into hot-plug events. An entry that appears and answers DESCRIBE as a
// board is an arrival; one that goes is a removal. An entry that goes before
// it answers is an arrival without ids, which counts only for a board
// already in the table.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/usb/hotplug_source.h"

namespace varlo::platform {

// How long a new entry may take to answer before it counts as no board (a
// board makes its entry before it listens).
inline constexpr auto kEntryAnswerWindow = std::chrono::milliseconds(2000);

// Waits a short while between two tries of a new entry; true when the watch
// is stopping, and the entry is left alone.
using WatchPause = std::function<bool(std::chrono::milliseconds)>;

// The entry `name` of `dir` appeared: asks it for its description until it
// answers, the entry goes, the answer window passes or `pause` says stop,
// and hands the sink the arrival when there is one. Names of no board entry
// are left alone.
void reportEntryAppeared(const std::filesystem::path& dir, const std::string& name, const HotplugSink& sink,
                         const WatchPause& pause);

// The entry `name` went: the removal of the board of its serial.
void reportEntryGone(const std::string& name, const HotplugSink& sink);

}  // namespace varlo::platform
