#pragma once
// The setup step: run once by the shell on the main thread when its event loop is ready. It
// takes the application from nothing shown to an open main window on the bootstrap page.

#include <expected>
#include <optional>
#include <string>
#include <vellan/app.hpp>
#include <vellan/webview.hpp>

#include "context/context.hpp"
#include "desktop_updater/updater_setup.hpp"

namespace pelliward {

struct AppState;

// The page colours the bootstrap page and the launch overlay use too.
inline constexpr vellan::Rgba kLightBackground{247, 248, 251, 255};  // #f7f8fb
inline constexpr vellan::Rgba kDarkBackground{7, 16, 31, 255};       // #07101f

// Loads the stored embedded origins, builds the main window with the bridge script and the
// launch overlay, sets its background by appearance, builds the tray and runs the updater gate
// (starting the updater thread with `start_thread` when updating is enabled). Deep links are
// not part of this build, so setup asks nothing of them. An error carries the shell's display
// text; the shell then stops the program.
[[nodiscard]] std::expected<void, std::string> setup_app(vellan::App& app, const AppState& state,
                                                         std::string bridge_script,
                                                         const ApplicationContext& context,
                                                         const DetachedThreadStarter& start_thread);

}  // namespace pelliward
