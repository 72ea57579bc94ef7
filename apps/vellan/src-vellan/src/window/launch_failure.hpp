#pragma once
// What happens when the main window cannot leave the bootstrap page: the load of the web
// application fails (offline, the host unreachable). Main thread.

#include <string_view>
#include <vellan/webview.hpp>
#include <vellan/window_config.hpp>

namespace pelliward {

// Heard by the bootstrap page when the load it started has failed; detail: the engine's
// description of the failure.
inline constexpr std::string_view kLaunchFailedEvent = "pelliward://launch-failed";

// The main window's load-failure handler. A load that fails while the bootstrap page is shown
// keeps that page (no engine error page) and tells it with kLaunchFailedEvent, so that it shows
// its error state and can try again. Any other failure, such as one after the web application
// has loaded, is left to the engine; a cancelled load needs nothing.
[[nodiscard]] bool keep_bootstrap_on_failed_launch(vellan::WebView& webview,
                                                   const vellan::LoadFailure& failure);

}  // namespace pelliward
