/*
 * Turns the permission data resolved by the build into the structures the shell checks. Each
 * generated grant becomes a table entry under its command, in either the allowed or the denied
 * half, and applies to local pages unless it names a remote URL.
 */
#include "context/permissions.hpp"

#include <fmt/format.h>

#include <platform/url.hpp>
#include <platform/url_pattern.hpp>

#include "app/app_identity.hpp"
#include "bridge/pipeline.hpp"
#include "context/permissions_data.hpp"

namespace pelliward {
namespace {

// Evaluated by the compiler: if the pattern's host and kAppHost differ, even by a subdomain or
// port, the build stops.
consteval bool names_app_host(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  constexpr std::string_view kAnyPath = "/*";
  return text.starts_with(kScheme) && text.ends_with(kAnyPath) &&
         text.substr(kScheme.size(), text.size() - kScheme.size() - kAnyPath.size()) == kAppHost;
}
static_assert(names_app_host(kRemoteOriginPatternText));

}  // namespace

PermissionCatalog build_permission_catalog() {
  return generated_permission_catalog();
}

std::expected<vellan::RemoteOriginPattern, std::string> build_remote_origin_pattern() {
  auto pattern = platform::url::parse_url_pattern(kRemoteOriginPatternText);
  if (!pattern) {
    return std::unexpected(fmt::format("the remote origin pattern does not parse: {}",
                                       platform::url::to_string(pattern.error())));
  }
  return vellan::RemoteOriginPattern{
      .text = std::string(kRemoteOriginPatternText),
      .matches =
          [compiled = std::move(*pattern)](std::string_view url) {
            // A URL that does not parse matches nothing.
            const auto parsed = parse_caller_url(url);
            return parsed && platform::url::matches(compiled, *parsed);
          },
  };
}

std::expected<vellan::CommandAccessTable, std::string> build_command_access_table() {
  vellan::CommandAccessTable table;
  for (auto& resolved : generated_grants()) {
    vellan::CommandGrant grant{
        .context = vellan::LocalContext{},
        .window_patterns = std::move(resolved.window_patterns),
        .webview_patterns = {},
    };
    if (!resolved.remote_url.empty()) {
      // The build already checked that the capability names kRemoteOriginPatternText.
      auto pattern = build_remote_origin_pattern();
      // One failure abandons the whole table; carrying on would leave a remote grant with the
      // local context it started with.
      if (!pattern) {
        return std::unexpected(std::move(pattern.error()));
      }
      grant.context = std::move(*pattern);
    }
    auto& target = resolved.denial ? table.denied : table.commands;
    // The first grant for a command creates its list, and later ones are appended in generated
    // order.
    target[resolved.command].push_back(std::move(grant));
  }
  return table;
}

}  // namespace pelliward
