#pragma once
// The one command handler the program registers with the shell: routes the twelve command names
// to their bodies, inline or as tasks of the asynchronous runtime, and leaves every other name to
// the shell.

#include <vellan/invoke.hpp>

namespace pelliward {

// Takes ownership of the invoke. True when the name is one of the program's twelve commands:
// the invoke has then been answered, or handed to a task that will answer it. False for a
// foreign name, which the shell rejects itself. Called on the thread that delivers invokes.
bool handle_invoke(vellan::Invoke invoke);

}  // namespace pelliward
