#pragma once
// The start-up record built from compiled-in constants and handed to the shell: configuration,
// package metadata, default window icon, built-in assets and the permission set. Immutable once
// built; read by every thread without a lock.

#include <expected>
#include <optional>
#include <string>
#include <vellan/access.hpp>

#include "context/assets.hpp"
#include "context/config.hpp"
#include "context/icon.hpp"
#include "context/permissions.hpp"

namespace pelliward {

struct ApplicationContext {
  ApplicationConfig config;
  PackageMetadata package;
  std::optional<RgbaImage> default_window_icon;
  LocalAssetTable assets;
  PermissionCatalog permission_catalog;
  vellan::CommandAccessTable access_table;
};

// Runs once, on the context thread at start-up. An error means a compiled-in constant did not
// parse; the caller treats it as fatal.
[[nodiscard]] std::expected<ApplicationContext, std::string> build_application_context(
    LocalAssetTable assets);

}  // namespace pelliward
