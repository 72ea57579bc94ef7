#pragma once
// The setup step's updater part: the gate, the updater's managed state, and, when updating is
// enabled, the updater facility and the updater thread.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vellan/app.hpp>

#include "context/config.hpp"

namespace pelliward {

// Starts `body` on a detached operating-system thread named `name`.
using DetachedThreadStarter = std::function<std::expected<void, std::string>(
    std::string_view name, std::function<void()> body)>;

// A named, detached thread with the default stack size.
[[nodiscard]] std::expected<void, std::string> start_detached_thread(std::string_view name,
                                                                     std::function<void()> body);

// Main thread, during setup. Registers `DesktopUpdater` whatever the gate says; disabled: one
// line "Pelliward auto-update disabled: <reason>" on standard error, and success. Enabled: the
// updater facility (from the configuration's `updater` settings) and the updater thread, each
// failure ending setup with its error.
[[nodiscard]] std::expected<void, std::string> setup_updater(
    vellan::App& app, const ApplicationConfig& config, const DetachedThreadStarter& start_thread);

}  // namespace pelliward
