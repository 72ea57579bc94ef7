#pragma once
// The page-side commands of the updater facility, "plugin:updater|check" and
// "plugin:updater|download_and_install", answered by the shell itself once a backend has
// registered the updater. They run on the runtime's blocking pool: every step may wait on the
// network or the disk.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vellan/app.hpp"
#include "vellan/invoke.hpp"

namespace vellan {

inline constexpr std::string_view kUpdaterCheckCommand = "plugin:updater|check";
inline constexpr std::string_view kUpdaterInstallCommand = "plugin:updater|download_and_install";

// The backends' answer of build_updater before register_updater.
inline constexpr std::string_view kUpdaterNotRegistered = "the updater is not registered";

// register_updater of either backend: records `settings` with `app` and enables the page-side
// commands; an error when an updater is already registered. Any thread.
[[nodiscard]] std::expected<void, std::string> register_updater_settings(App& app,
                                                                         UpdaterSettings settings);
// The settings register_updater recorded; nullopt before. Any thread.
[[nodiscard]] std::optional<UpdaterSettings> registered_updater_settings(const App& app);

// Takes the invoke when it names an updater command and the updater is registered (then it is
// answered, possibly later on another thread); otherwise hands it back untouched.
[[nodiscard]] bool handle_updater_command(Invoke& invoke);

}  // namespace vellan
