#pragma once
// WHATWG URL parsing and serialisation (UTF-8 only, no encoding override).
//
// Threading: every function here is pure and may be called from any thread at the same time;
// the IDNA mapper behind host parsing is created once and shared read-only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::url {

// Why parsing failed. Validation errors that the URL Standard does not treat as failures are not
// reported: parsing continues and the result is what a browser would produce.
enum class ParseError : std::uint8_t {
  missing_scheme_non_relative_url,  // no scheme, and no usable base
  host_missing,                     // a special URL (or one with credentials/port) without host
  invalid_port,                     // non-digit in the port
  port_out_of_range,                // port above 65535
  invalid_ipv4,                     // a host that ends in a number but is no valid IPv4 address
  invalid_ipv6,                     // malformed "[...]" host
  domain_to_ascii,                  // IDNA (UTS #46) rejected the domain
  forbidden_domain_code_point,      // the ASCII domain holds a forbidden domain code point
  forbidden_host_code_point,        // an opaque host holds a forbidden host code point
};

[[nodiscard]] std::string_view to_string(ParseError error) noexcept;

enum class HostKind : std::uint8_t {
  domain,  // ASCII, lower case, after IDNA
  ipv4,    // dotted decimal
  ipv6,    // bracketed, compressed, lower-case hex
  opaque,  // non-special URL host, percent-encoded
  empty,   // "" (for example file:///x)
};

struct Host {
  HostKind kind = HostKind::empty;
  std::string text;  // the host serialised as in href ("[::1]" for IPv6, "" for empty)

  friend bool operator==(const Host&, const Host&) = default;
};

// A list path is the segments between "/" (so "/a/b" is {"a", "b"}, "/" is {""}); an opaque
// path is one string (for example "foo@bar" in "mailto:foo@bar").
using PathSegments = std::vector<std::string>;
using OpaquePath = std::string;
using Path = std::variant<PathSegments, OpaquePath>;

struct Url {
  std::string scheme;                   // lower case, without ":"
  std::string username;                 // percent-encoded; may be empty
  std::optional<std::string> password;  // percent-encoded; present only when non-empty
  std::optional<Host> host;             // absent for URLs such as "mailto:x" or "sc:/x"
  std::optional<std::uint16_t> port;    // explicit non-default port only
  Path path;
  std::optional<std::string> query;     // without "?"; present but empty for "x?"
  std::optional<std::string> fragment;  // without "#"; present but empty for "x#"

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` (UTF-8; invalid sequences become U+FFFD) against an optional base URL.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input,
                                                   const Url* base = nullptr);

// True for ftp, file, http, https, ws, wss.
[[nodiscard]] bool is_special_scheme(std::string_view scheme) noexcept;
// 21, 80, 443, 80, 443 for ftp, http, https, ws, wss; absent for every other scheme (file too).
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;
// The explicit port, otherwise the scheme's default port.
[[nodiscard]] std::optional<std::uint16_t> effective_port(const Url& url) noexcept;
[[nodiscard]] bool has_opaque_path(const Url& url) noexcept;
[[nodiscard]] bool includes_credentials(const Url& url) noexcept;

// The URL serialiser.
[[nodiscard]] std::string href(const Url& url, bool exclude_fragment = false);

// The getters of the URL API, with their exact results ("" where the API gives "").
[[nodiscard]] std::string protocol(const Url& url);  // "https:"
[[nodiscard]] std::string username(const Url& url);
[[nodiscard]] std::string password(const Url& url);
[[nodiscard]] std::string host(const Url& url);  // hostname plus ":port" when explicit
[[nodiscard]] std::string hostname(const Url& url);
[[nodiscard]] std::string port(const Url& url);  // "" or the explicit port in decimal
[[nodiscard]] std::string pathname(const Url& url);
[[nodiscard]] std::string search(const Url& url);  // "" when the query is absent or empty
[[nodiscard]] std::string hash(const Url& url);    // "" when the fragment is absent or empty

// A tuple origin (scheme, host, port) or an opaque origin.
struct Origin {
  bool opaque = true;
  std::string scheme;                 // tuple origins only
  Host host;                          // tuple origins only
  std::optional<std::uint16_t> port;  // tuple origins only; absent for the default port
};

[[nodiscard]] Origin origin_of(const Url& url);
// "scheme://host[:port]", or "null" for an opaque origin.
[[nodiscard]] std::string serialize_origin(const Origin& origin);
[[nodiscard]] std::string origin(const Url& url);
// Same origin as the HTML Standard defines it; an opaque origin equals no other origin here.
[[nodiscard]] bool same_origin(const Origin& a, const Origin& b) noexcept;

}  // namespace platform::url
