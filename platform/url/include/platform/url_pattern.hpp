#pragma once
// A deliberately small URL pattern: enough to say "any https URL on this host at the default
// port". Only constructor texts of the shape scheme "://" host [":" port] [pathname] are read;
// anything else is an error rather than a guess. Pure, thread-safe.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace platform::url {

enum class PatternError : std::uint8_t {
  malformed,       // not scheme "://" host [":" port] [pathname]
  unsupported,     // pattern syntax beyond a trailing "*" in the pathname
  invalid_scheme,  // not a valid, special URL scheme
  invalid_host,    // the host does not parse as a URL host
  invalid_port,    // not 1-5 digits up to 65535
};

[[nodiscard]] std::string_view to_string(PatternError error) noexcept;

// Each component is "*" (matches anything) or a canonical literal; pathname may also end in "*"
// (prefix match). `port` "" matches only URLs whose port is the scheme's default.
struct UrlPattern {
  std::string text;  // the constructor text it was built from
  std::string protocol;
  std::string username = "*";
  std::string password = "*";
  std::string hostname;
  std::string port;
  std::string pathname = "*";
  std::string search = "*";
  std::string hash = "*";

  friend bool operator==(const UrlPattern&, const UrlPattern&) = default;
};

// An absent or empty pathname, or "/", becomes "*"; search and hash are always "*".
[[nodiscard]] std::expected<UrlPattern, PatternError> parse_url_pattern(std::string_view text);

// Compares each component with the URL's getter value (protocol without ":", search without
// "?", hash without "#", hostname as the URL parser canonicalises it).
[[nodiscard]] bool matches(const UrlPattern& pattern, const Url& url);

}  // namespace platform::url
