#pragma once
// The few URL facts the shell's own checks need, from GLib's RFC 3986 parser. Input comes from
// the web engine, which already hands out canonical URLs.

#include <optional>
#include <string>
#include <string_view>

namespace vellan {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty when the URL has none
  int port = -1;       // -1 when the URL gives none
};

[[nodiscard]] std::optional<UrlParts> parse_url_parts(std::string_view url);

// The serialised origin "scheme://host[:port]" of a URL with a host (the port left out when it
// is the scheme's default); nullopt when the URL has no host and so no such origin.
[[nodiscard]] std::optional<std::string> serialized_origin(std::string_view url);

}  // namespace vellan
