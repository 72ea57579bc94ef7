#include <dlfcn.h>
#include <fmt/core.h>

#include <array>
#include <utility>

#include "backend.hpp"
#include "updater_commands.hpp"
#include "updater_module/module.hpp"

namespace vellan::gtk {
namespace {

using ModuleEntry = decltype(&vellan_updater_module);

// The module's file name, as the build names it.
constexpr const char* kModuleFile = VELLAN_UPDATER_MODULE_FILE;

// Loaded once, by the first thread that builds an updater, and kept for the rest of the process.
std::expected<const updater::UpdaterModule*, std::string> load_updater_module(
    const std::filesystem::path& program) {
  if (program.empty()) {
    return std::unexpected(std::string("the running program's path is unknown"));
  }
  // An installed tree keeps the module under lib/<program>/; a build tree keeps it beside the
  // program.
  const std::filesystem::path folder = program.parent_path();
  const std::array candidates = {folder / ".." / "lib" / program.filename() / kModuleFile,
                                 folder / kModuleFile};
  for (const auto& candidate : candidates) {
    std::error_code ignored;
    if (!std::filesystem::exists(candidate, ignored)) {
      continue;
    }
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // Read right after the failed call, inside the one-time load.
      const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe)
      return std::unexpected(fmt::format("cannot load the updater module: {}",
                                         why != nullptr ? why : candidate.string()));
    }
    // POSIX lets a data pointer from dlsym stand for a function.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, updater::kUpdaterModuleEntry));
    if (entry == nullptr) {
      return std::unexpected(fmt::format("{} is no updater module", candidate.string()));
    }
    return entry();
  }
  return std::unexpected(
      fmt::format("the updater module {} is not installed with {}", kModuleFile, program.string()));
}

}  // namespace

std::filesystem::path started_program() {
  std::error_code unknown;
  return std::filesystem::read_symlink("/proc/self/exe", unknown);
}

std::expected<void, std::string> GtkApp::register_updater(UpdaterSettings settings) {
  return register_updater_settings(*this, std::move(settings));
}

std::expected<std::unique_ptr<Updater>, std::string> GtkApp::build_updater() {
  auto settings = registered_updater_settings(*this);
  if (!settings) {
    return std::unexpected(std::string(kUpdaterNotRegistered));
  }
  // The process has one program; the module found for it serves every app of the process.
  static const auto module = load_updater_module(program_);
  if (!module) {
    return std::unexpected(module.error());
  }
  return (*module)->make(std::move(*settings), updater::UpdaterEnvironment{program_, {}});
}

}  // namespace vellan::gtk
