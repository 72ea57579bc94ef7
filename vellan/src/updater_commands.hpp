#pragma once
// The page-side commands of the updater facility, "plugin:updater|check" and
// "plugin:updater|download_and_install", answered by the shell itself once a backend has
// registered the updater. They run on the runtime's blocking pool: every step may wait on the
// network or the disk.

#include <string_view>

#include "vellan/app.hpp"
#include "vellan/invoke.hpp"

namespace vellan {

inline constexpr std::string_view kUpdaterCheckCommand = "plugin:updater|check";
inline constexpr std::string_view kUpdaterInstallCommand = "plugin:updater|download_and_install";

// The backends' answers of register_updater and build_updater.
inline constexpr std::string_view kUpdaterRegisteredTwice = "the updater is already registered";
inline constexpr std::string_view kUpdaterNotRegistered = "the updater is not registered";

// Marks the updater of `app` registered; false when it already was. Any thread.
bool enable_updater_commands(App& app);
[[nodiscard]] bool updater_commands_enabled(const App& app);

// Takes the invoke when it names an updater command and the updater is registered (then it is
// answered, possibly later on another thread); otherwise hands it back untouched.
[[nodiscard]] bool handle_updater_command(Invoke& invoke);

}  // namespace vellan
