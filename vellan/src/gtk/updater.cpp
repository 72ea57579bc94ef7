#include <utility>

#include "backend.hpp"
#include "updater_commands.hpp"

namespace vellan::gtk {

std::expected<void, std::string> GtkApp::register_updater(UpdaterSettings settings) {
  {
    std::lock_guard lock(updater_mutex_);
    if (updater_) {
      return std::unexpected(std::string(kUpdaterRegisteredTwice));
    }
    updater_ = std::move(settings);
  }
  enable_updater_commands(*this);
  return {};
}

std::expected<std::unique_ptr<Updater>, std::string> GtkApp::build_updater() {
  std::lock_guard lock(updater_mutex_);
  if (!updater_) {
    return std::unexpected(std::string(kUpdaterNotRegistered));
  }
  return updater::make_updater(*updater_, updater::UpdaterEnvironment{program_, {}});
}

}  // namespace vellan::gtk
