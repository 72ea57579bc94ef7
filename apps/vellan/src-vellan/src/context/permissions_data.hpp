#pragma once
// What the build resolved from the capability files (defined in a generated source).

#include <string>
#include <vector>

#include "context/permissions.hpp"

namespace pelliward {

struct ResolvedGrant {
  std::string command;
  bool denial = false;
  std::string remote_url;  // empty: the local asset origin
  std::vector<std::string> window_patterns;
};

[[nodiscard]] PermissionCatalog generated_permission_catalog();
[[nodiscard]] std::vector<ResolvedGrant> generated_grants();

}  // namespace pelliward
