#pragma once
// Where the library keeps and finds things on this system: the folder of
// the port settings file, and the board directory in which virtual boards
// are found. Hosts place them through the environment; tests (and hosts
// that prefer it) may set them here, which wins over the environment.
#include <filesystem>

namespace varlo::platform {

// The folder of the port settings file: "$XDG_CONFIG_HOME" (an absolute
// path), else "$HOME/.config" (the user database's home when HOME is
// unset). Windows: the root of the current drive, where the original
// keeps "\VarloPortSetting.ini".
std::filesystem::path configDirectory();
// configDirectory() / "VarloPortSetting.ini".
std::filesystem::path portSettingsPath();

// The folder of the user's state that hosts keep between runs (the step
// names of a board's last load): "$XDG_STATE_HOME" (an absolute path), else
// "$HOME/.local/state". Windows: "%LOCALAPPDATA%", else the temporary folder.
std::filesystem::path stateDirectory();

// The board directory: "$VARLO_BOARD_DIR" (an absolute path), else
// "$XDG_RUNTIME_DIR/varlo-boards" (an absolute path), else
// "/tmp/varlo-boards-<uid>". Windows: "%VARLO_BOARD_DIR%" (absolute), else
// "varlo-boards" in the user's local application data; its entries hold
// the boards' loopback ports.
std::filesystem::path boardDirectory();
// True when the directory is one only this user can change: owned by the
// caller and not writable by group or others (here through lstat, so a link
// is not trusted).
bool boardDirectoryTrusted(const std::filesystem::path& dir);

// Sets a location for this process, in place of the environment's; an empty
// path goes back to the environment. Safe to call while other threads read
// the locations; what they read before keeps its old value.
void setConfigDirectory(const std::filesystem::path& dir);
void setBoardDirectory(const std::filesystem::path& dir);

}  // namespace varlo::platform
