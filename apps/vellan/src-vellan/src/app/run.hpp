#pragma once
// The single entry of the application.

namespace pelliward {

// Draws the bridge secret, fills the bridge script, builds the shared state, registers the
// program with the shell, builds the application context on its own thread, then builds the
// application and runs its event loop on the calling (main) thread. A start-up failure writes
// one diagnostic and aborts. Returns the exit status the application ended with.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace pelliward
