/*
 * Assembles the start-up record in one pass. The three steps that can fail run first, and the
 * first error is returned with its text unchanged, so a caller gets either a complete record or
 * none.
 */
#include "context/context.hpp"

#include <utility>

namespace pelliward {

std::expected<ApplicationContext, std::string> build_application_context(LocalAssetTable assets) {
  auto config = make_application_config();
  if (!config) {
    return std::unexpected(std::move(config.error()));
  }
  auto package = make_package_metadata();
  if (!package) {
    return std::unexpected(std::move(package.error()));
  }
  auto access_table = build_command_access_table();
  if (!access_table) {
    return std::unexpected(std::move(access_table.error()));
  }
  return ApplicationContext{
      .config = std::move(*config),
      .package = std::move(*package),
      .default_window_icon = default_window_icon(),
      .assets = std::move(assets),
      .permission_catalog = build_permission_catalog(),
      .access_table = std::move(*access_table),
  };
}

}  // namespace pelliward
