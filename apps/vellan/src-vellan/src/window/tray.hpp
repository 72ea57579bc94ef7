#pragma once
// The tray item: "Open Pelliward" brings the main window back, "Quit Pelliward" ends the
// application.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vellan/app.hpp>

#include "context/icon.hpp"

namespace pelliward {

inline constexpr std::string_view kTrayOpenId = "pelliward-tray-open";
inline constexpr std::string_view kTrayQuitId = "pelliward-tray-quit";

// Menu handler, main thread. Ids of any other length are ignored before they are compared.
void handle_tray_menu(vellan::App& app, const std::string& id);

// Builds the tray with a copy of `icon` and sets TRAY_CREATED. Without an icon, or when the
// desktop cannot show a tray, it writes one "Desktop tray unavailable: " line and builds
// nothing; neither stops setup. The tray stays alive with the application. Main thread.
void create_tray(vellan::App& app, const std::optional<RgbaImage>& icon);

}  // namespace pelliward
