// The upgrade tool as a window program.
#pragma once

namespace halvor::update::gui {

// Sets up the application, opens the main window on the package in the program's own
// folder and runs the event loop; returns the exit code.
//
// With HALVOR_UPDATE_SCREENSHOTS set to a folder, the program instead takes pictures of
// what it shows (main.png, main-database.png, picker.png in that folder, the picker
// listing the databases of the saved server) and exits: the developers' check that every
// text renders.
int runUpgradeWindow(int argc, char** argv);

}  // namespace halvor::update::gui
