#pragma once
// The main window's navigation and new-window handlers: each URL is classified by the
// navigation policy, and what may not load here is handed to the system or refused. Both run
// on the main thread and never block; the work they hand off runs as runtime tasks.

#include <memory>
#include <string>
#include <vellan/app.hpp>

namespace pelliward {

struct EmbeddedOrigins;

// True lets the navigation go on. Reads the declared embedded origins (a copy taken under the
// list's read lock). An external URL is opened by a task and the navigation cancelled.
[[nodiscard]] bool handle_navigation(const std::weak_ptr<vellan::App>& app,
                                     const EmbeddedOrigins& embedded_origins,
                                     const std::string& url);

// The page never gets a new window: the app origin opens in the main window, an external URL
// in the system's handler, anything else nowhere. Declared embedded origins do not count.
void handle_new_window(const std::weak_ptr<vellan::App>& app, const std::string& url);

}  // namespace pelliward
