#pragma once
// The two scripts the main window injects, compiled into the program as ASCII text by the
// build (cmake/gen_page_scripts.py). Both are templates with placeholders; `run` fills the
// bridge script, `setup_app` the launch overlay with no deadline, and navigate_to_app replaces
// the overlay with one that knows the launch time left.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelliward {

extern const std::string_view BRIDGE_SCRIPT_TEMPLATE;
extern const std::string_view LAUNCH_OVERLAY_TEMPLATE;

// Places of the two scripts in the main window's init scripts.
inline constexpr std::size_t kBridgeScriptIndex = 0;
inline constexpr std::size_t kLaunchOverlayScriptIndex = 1;

// The launch overlay for the main window: the app origin filled in, and the wall-clock instant
// (Unix milliseconds) at which the launch screen ends; 0 shows no overlay.
[[nodiscard]] std::string fill_launch_overlay_template(std::string_view overlay_template,
                                                       std::uint64_t launch_deadline_unix_ms);

}  // namespace pelliward
