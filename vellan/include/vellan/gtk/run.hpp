#pragma once
// The GTK 3 / WebKitGTK backend's entry. No GTK or WebKit header is needed to call it.

#include "vellan/builder.hpp"

namespace vellan::gtk {

// Builds the application from `registration` and runs the event loop on the calling (main) thread.
// A second launch hands its arguments to the running instance and returns 0 at once. Returns
// the exit status asked for through App::exit; a setup error is written to standard error as
// "Failed to setup app: " + the error, and the process aborts.
[[nodiscard]] int run(AppSpec registration, int argc, char** argv);

}  // namespace vellan::gtk
