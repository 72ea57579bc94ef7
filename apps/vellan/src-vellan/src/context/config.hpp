#pragma once
// The compiled-in application configuration and package metadata. Nothing here is read from a
// file, the environment or the command line.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelliward {

inline constexpr std::string_view kProductName = "Pelliward";
// Names the data directory and the single-instance channel. An identifier ending in ".internal"
// would switch automatic updating off.
inline constexpr std::string_view kAppIdentifier = "com.pelliward.desktop";
inline constexpr std::string_view kPackageName = "pelliward";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// The policy of the pages served on the local asset origin, before the script hash is added.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Plugin name -> settings; member order inside each value is kept as written.
using PluginSettings = std::map<std::string, nlohmann::ordered_json, std::less<>>;

struct ApplicationConfig {
  std::string product_name;
  std::string app_version;
  std::string app_identifier;
  std::vector<std::string> declared_windows;
  std::string content_security_policy;
  std::vector<std::string> capability_ids;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string macos_minimum_system_version;
  PluginSettings plugin_settings;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty when there is none
  std::string build_metadata;  // empty when there is none

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Strict Semantic Versioning 2.0.0 text: no leading zeros, no empty identifiers.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
[[nodiscard]] std::string to_string(const SemanticVersion& version);

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Both fail only when a compiled-in constant does not parse, which is fatal to start-up.
[[nodiscard]] std::expected<ApplicationConfig, std::string> make_application_config();
[[nodiscard]] std::expected<PackageMetadata, std::string> make_package_metadata();

}  // namespace pelliward
