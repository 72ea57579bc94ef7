#pragma once
// The real updater behind App::build_updater: the feed and the archive over HTTPS (libcurl),
// minisign verification (libsodium), installation over the installed tree (libarchive).

#include <filesystem>
#include <memory>
#include <string>

#include "vellan/updater.hpp"

namespace vellan::updater {

struct UpdaterEnvironment {
  // The running program as it was started (<prefix>/bin/<program> when installed). Read once at
  // start-up: after an install has swapped the tree, /proc/self/exe no longer names it. Empty:
  // read /proc/self/exe now.
  std::filesystem::path program;
  // A file of certificate authorities trusted instead of the system's; tests only.
  std::string ca_file;
};

// Bounds no real release or feed comes near.
inline constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

// /proc/self/exe.
[[nodiscard]] std::filesystem::path running_program();

[[nodiscard]] std::unique_ptr<Updater> make_updater(UpdaterSettings settings,
                                                    UpdaterEnvironment environment = {});

}  // namespace vellan::updater
