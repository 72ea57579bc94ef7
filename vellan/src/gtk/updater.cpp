#include <utility>

#include "backend.hpp"
#include "updater_commands.hpp"

namespace vellan::gtk {

std::expected<void, std::string> GtkApp::register_updater(UpdaterSettings settings) {
  return register_updater_settings(*this, std::move(settings));
}

std::expected<std::unique_ptr<Updater>, std::string> GtkApp::build_updater() {
  auto settings = registered_updater_settings(*this);
  if (!settings) {
    return std::unexpected(std::string(kUpdaterNotRegistered));
  }
  return updater::make_updater(std::move(*settings), updater::UpdaterEnvironment{program_, {}});
}

}  // namespace vellan::gtk
