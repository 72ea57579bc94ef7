#pragma once
// The command access table the application hands to the shell, the check the shell runs on
// every invoke before any command handler sees it, and the one that decides which pages hear an
// emitted event.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellan {

// Grants a command to the pages of the local asset origin.
struct LocalContext {};

// Grants a command to remote pages whose URL the pattern matches. The application compiles the
// pattern (URL Pattern rules) and hands the shell a matcher over the calling page's URL text.
struct RemoteOriginPattern {
  std::string text;
  std::function<bool(std::string_view url)> matches;
};

struct CommandGrant {
  std::variant<LocalContext, RemoteOriginPattern> context;
  // Shell-style wildcards (fnmatch) over window labels; one must match.
  std::vector<std::string> window_patterns;
  // The same over web-view labels; empty means any web view of a matching window.
  std::vector<std::string> webview_patterns;
};

struct CommandAccessTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> commands;
  // A matching denial refuses the call even when a grant matches.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  // The pages that hear each event App::emit sends; an event listed here for no page reaches
  // native listeners only.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> events;
};

// Who makes a call: labels of the calling window and web view, and the URL of the calling page.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string url;
};

// True exactly when the URL's scheme is "vellan" with host "localhost": the only origin the
// built-in assets are served from. "http://vellan.localhost" is not local: every *.localhost name
// reaches this machine, where any process may serve it. Unparsable text is not local.
[[nodiscard]] bool is_local_asset_url(std::string_view url);

// Success when a grant of `command` matches the caller and no denial does; else the shell's
// refusal text.
[[nodiscard]] std::expected<void, std::string> check_command_access(const CommandAccessTable& table,
                                                                    std::string_view command,
                                                                    const Caller& caller);

// True when a grant of `event` matches the page (`caller`) that would hear it.
[[nodiscard]] bool may_hear_event(const CommandAccessTable& table, std::string_view event,
                                  const Caller& caller);

// The shell's rejection of a name no handler took.
[[nodiscard]] std::string command_not_found_error(std::string_view command);

}  // namespace vellan
