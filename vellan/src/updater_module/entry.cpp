// The one symbol the updater module exports; the rest of it (the updater and the static
// libraries it is built from) stays hidden inside.

#include <utility>

#include "updater_module/module.hpp"

namespace vellan::updater {
namespace {

std::unique_ptr<Updater> make(UpdaterSettings settings, UpdaterEnvironment environment) {
  return make_updater(std::move(settings), std::move(environment));
}

constexpr UpdaterModule kModule{&make};

}  // namespace
}  // namespace vellan::updater

extern "C" __attribute__((visibility("default"))) const vellan::updater::UpdaterModule*
vellan_updater_module() {
  return &vellan::updater::kModule;
}
