/*
 * Decides whether a calling page may run a command or hear an event, by testing the caller's
 * labels and URL against lists of grants. A grant applies only when the window label, the web view
 * label and the origin all fit. For a command, denials are looked up before grants, and a command
 * without a matching grant is refused; events have grants alone. Whether the caller is local is
 * worked out from its URL once per check and passed down to the matching.
 */
#include "vellan/access.hpp"

#include <fmt/core.h>
#include <fnmatch.h>

#include <algorithm>

#include "url_parts.hpp"

namespace vellan {
namespace {

bool label_matches(const std::vector<std::string>& patterns, const std::string& label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    // With no flags set, "*" also spans "/", so "main*" matches both "main" and "main/2".
    return fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
  });
}

bool grant_matches(const CommandGrant& grant, const Caller& caller, bool local) {
  if (!label_matches(grant.window_patterns, caller.window_label)) {
    return false;
  }
  // An empty web view list puts no limit on the web view, whereas an empty window list matches no
  // window at all.
  if (!grant.webview_patterns.empty() &&
      !label_matches(grant.webview_patterns, caller.webview_label)) {
    return false;
  }
  if (std::holds_alternative<LocalContext>(grant.context)) {
    return local;
  }
  const auto& remote = std::get<RemoteOriginPattern>(grant.context);
  // A remote grant never covers a local page, even if its pattern would match the URL, and an
  // unset matcher covers nothing.
  return !local && remote.matches && remote.matches(caller.url);
}

bool any_matches(const std::vector<CommandGrant>& grants, const Caller& caller, bool local) {
  return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& grant) {
    return grant_matches(grant, caller, local);
  });
}

}  // namespace

bool is_local_asset_url(std::string_view url) {
  const auto parts = parse_url_parts(url);
  if (!parts) {
    return false;
  }
  return parts->scheme == "vellan" && parts->host == "localhost";
}

std::expected<void, std::string> check_command_access(const CommandAccessTable& table,
                                                      std::string_view command,
                                                      const Caller& caller) {
  const bool local = is_local_asset_url(caller.url);
  // Checked first so that a matching denial wins over any grant.
  const auto denied = table.denied.find(command);
  if (denied != table.denied.end() && any_matches(denied->second, caller, local)) {
    return std::unexpected(fmt::format("command {} denied", command));
  }
  const auto granted = table.commands.find(command);
  if (granted == table.commands.end()) {
    return std::unexpected(fmt::format("command {} not allowed: no grant", command));
  }
  if (!any_matches(granted->second, caller, local)) {
    return std::unexpected(fmt::format("command {} not allowed for window \"{}\" at this origin",
                                       command, caller.window_label));
  }
  return {};
}

bool may_hear_event(const CommandAccessTable& table, std::string_view event, const Caller& caller) {
  const auto granted = table.events.find(event);
  return granted != table.events.end() &&
         any_matches(granted->second, caller, is_local_asset_url(caller.url));
}

std::string command_not_found_error(std::string_view command) {
  return fmt::format("command {} not found", command);
}

}  // namespace vellan
