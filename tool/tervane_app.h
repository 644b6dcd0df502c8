#pragma once
// The dialog program (tervane-dialog): the dialog as its one window.

namespace varlo {

// Shows the dialog until the user closes it; gives the program's exit
// status. Without a display to show it on, writes why to standard error and
// gives tervaneExitNoDisplay.
int runTervaneDialog(int argc, char** argv);

}  // namespace varlo
