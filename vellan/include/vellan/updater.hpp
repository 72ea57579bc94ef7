#pragma once
// The updater facility: reads the release feed, downloads and verifies a signed release, and
// installs it over the installed tree the running program came from. Names no type of the
// libraries behind it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellan {

// From the configuration's `updater` plugin settings, plus the running program's version.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS URLs of the feed, tried in order
  std::string pubkey;                  // Base64 of a minisign public-key file's text
  bool require_signed_version = true;
  std::string current_version;  // the running app_version; only a higher SemVer is an update
};

// One release announced by the feed.
struct UpdateRelease {
  std::string version;
  std::string notes;      // empty when the feed has none
  std::string pub_date;   // empty when the feed has none
  std::string url;        // the archive
  std::string signature;  // Base64 of the minisign signature file's text
};

struct DownloadEvent {
  enum class Kind { started, chunk, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length;  // started: when the server said it
  std::size_t chunk_length = 0;                 // chunk
};
using DownloadObserver = std::function<void(const DownloadEvent&)>;

// An install that went through: the new tree is in place.
struct Installed {
  // What could not be removed afterwards (the old tree), as one line naming it; empty when
  // nothing stays behind.
  std::string left_behind;
};

// One updater built from the registered settings. Blocking calls; any thread but the main one.
class Updater {
 public:
  virtual ~Updater() = default;
  // nullopt: no newer release.
  [[nodiscard]] virtual std::expected<std::optional<UpdateRelease>, std::string> check() = 0;
  // The whole archive, after its signature (and the signed version) verified. Errors are texts,
  // e.g. "Download request failed with status: 404".
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string> download(
      const UpdateRelease& release, const DownloadObserver& observer) = 0;
  // Installs the verified archive over the installed tree the running program came from.
  [[nodiscard]] virtual std::expected<Installed, std::string> install(
      const UpdateRelease& release, std::span<const std::uint8_t> archive) = 0;
};

// The one line (no line break at its end) that says an install went through but left the old
// tree behind, `left_behind` being Installed::left_behind: the same words and escapes whether
// the program's update pass or the page's "Check for updates" installed the release.
[[nodiscard]] std::string left_behind_line(std::string_view left_behind);

// Reads the `updater` plugin settings object (endpoints, pubkey, requireSignedVersion).
[[nodiscard]] std::expected<UpdaterSettings, std::string> read_updater_settings(
    const nlohmann::json& updater, std::string current_version);

}  // namespace vellan
