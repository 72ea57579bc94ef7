#pragma once
// The GTK 3 / WebKitGTK backend's entry. No GTK or WebKit header is needed to call it.

#include <expected>
#include <string>

#include "vellan/builder.hpp"

namespace vellan::gtk {

// Builds the application from `registration` and runs the event loop on the calling (main) thread.
// A second launch hands its arguments to the running instance and returns 0 at once. Returns
// the exit status asked for through App::exit, or, printing nothing, the reason the application
// could not be built (no display can be opened). A setup error is written to standard error as
// "Failed to setup app: " + the error, and the process aborts. SIGTERM, SIGINT or SIGHUP while
// the loop runs ends it as an exit does (windows, tray and single instance given back); the
// process then ends by that signal. A signal ignored when the process started stays ignored.
[[nodiscard]] std::expected<int, std::string> run_app(AppSpec registration, int argc, char** argv);

// `run_app` for programs that need no more: a build failure is written to standard error as one
// line and gives status 1.
[[nodiscard]] int run(AppSpec registration, int argc, char** argv);

}  // namespace vellan::gtk
