#pragma once
// The updater's implementation (libcurl, libarchive, libsodium and what they pull in) is built as
// a module of its own, loaded the first time an updater is built: the first pass comes 20 s
// after start at the earliest, so start-up maps none of those libraries. This is the contract
// between the module and the shell that loads it; both are built from the same tree.

#include <memory>

#include "updater/make_updater.hpp"

namespace vellan::updater {

// What the module hands out.
struct UpdaterModule {
  std::unique_ptr<Updater> (*make)(UpdaterSettings settings, UpdaterEnvironment environment);
};

// The function of the module that gives its UpdaterModule.
inline constexpr const char* kUpdaterModuleEntry = "vellan_updater_module";

}  // namespace vellan::updater

// Exported by the module; valid for the rest of the process (the module is never unloaded).
extern "C" const vellan::updater::UpdaterModule* vellan_updater_module();
