#pragma once
// The permission set: the catalogue of named permissions and the command access table the shell
// checks on every invoke. Both are resolved from the capability files when the program is built.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <vellan/access.hpp>

namespace pelliward {

// Every https URL on the production app host at port 443, any path, query and fragment.
inline constexpr std::string_view kRemoteOriginPatternText = "https://app.pelliward.com/*";

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Manifest key ("__app-acl__" for the application's own commands) -> its permissions.
struct PermissionCatalog {
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> manifests;
};

[[nodiscard]] PermissionCatalog build_permission_catalog();

// The remote grant's pattern, compiled from kRemoteOriginPatternText. Fails only if that constant
// does not parse, which is fatal to start-up.
[[nodiscard]] std::expected<vellan::RemoteOriginPattern, std::string> build_remote_origin_pattern();

// The resolved table: 14 commands, one grant each, all for window "main".
[[nodiscard]] std::expected<vellan::CommandAccessTable, std::string> build_command_access_table();

}  // namespace pelliward
