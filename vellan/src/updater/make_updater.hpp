#pragma once
// The real updater behind App::build_updater: the feed and the archive over HTTPS (libcurl),
// minisign verification (libsodium), installation over the installed tree (libarchive).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "vellan/updater.hpp"

namespace vellan::updater {

// A host may send slowly enough to pass the stall rule (a byte a second) and still hold a pass
// for ever; these end it. A feed is a few hundred bytes: two minutes cover a 30 s connection
// attempt, redirects and a very slow link. A release unpacks to about 42 MB and is smaller as an
// archive: an hour brings 42 MB down a link of 100 kbit/s, and a pass held by a host that drips
// still ends within the hour.
inline constexpr std::chrono::seconds kFeedTimeLimit{120};
inline constexpr std::chrono::seconds kArchiveTimeLimit{3600};

struct UpdaterEnvironment {
  // The running program as it was started (<prefix>/bin/<program> when installed). Read once at
  // start-up: after an install has swapped the tree, /proc/self/exe no longer names it. Empty:
  // read /proc/self/exe now.
  std::filesystem::path program;
  // A file of certificate authorities trusted instead of the system's; tests only.
  std::string ca_file;
  // How long one feed request and one archive download may last, redirects included.
  std::chrono::milliseconds feed_time_limit = kFeedTimeLimit;
  std::chrono::milliseconds archive_time_limit = kArchiveTimeLimit;
};

// Bounds no real release or feed comes near.
inline constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

// /proc/self/exe.
[[nodiscard]] std::filesystem::path running_program();

[[nodiscard]] std::unique_ptr<Updater> make_updater(UpdaterSettings settings,
                                                    UpdaterEnvironment environment = {});

}  // namespace vellan::updater
