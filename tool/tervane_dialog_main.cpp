// tervane-dialog: Tervane's dialog window. Tervane without arguments
// replaces itself with this program, keeping its own argument 0, so that
// the window is named as Tervane's.
#include "tool/tervane_app.h"

int main(int argc, char** argv) { return varlo::runTervaneDialog(argc, argv); }
