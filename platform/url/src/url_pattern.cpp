#include "platform/url_pattern.hpp"

#include <fmt/format.h>

#include "host.hpp"
#include "percent_encoding.hpp"
#include "unicode.hpp"

namespace platform::url {
namespace {

// Includes "?", "#" and "@", so a query, a fragment or credentials in the pattern are refused as
// unsupported.
constexpr std::string_view kPatternSyntax = "*:(){}?#+\\@";

bool is_scheme_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return detail::is_ascii_alpha(u) || detail::is_ascii_digit(u) || c == '+' || c == '-' || c == '.';
}

// Lower-cases while checking, because is_special_scheme compares exactly: "HTTPS" is accepted as
// "https", while "1https" fails on its first character.
std::expected<std::string, PatternError> read_scheme(std::string_view text) {
  if (text.empty() || !detail::is_ascii_alpha(static_cast<unsigned char>(text[0]))) {
    return std::unexpected(PatternError::invalid_scheme);
  }
  std::string scheme;
  for (char c : text) {
    if (!is_scheme_char(c)) {
      return std::unexpected(PatternError::invalid_scheme);
    }
    scheme.push_back(static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(c))));
  }
  // A non-special URL has an opaque host, which this reader does not try to canonicalise.
  if (!is_special_scheme(scheme) || scheme == "file") {
    return std::unexpected(PatternError::invalid_scheme);
  }
  return scheme;
}

std::expected<std::string, PatternError> read_host(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(PatternError::malformed);
  }
  // A leading "[" is let through because an IPv6 address such as "[::1]" contains ":", which is in
  // the syntax set. What stands between the brackets is left to parse_host.
  if (text.find_first_of(kPatternSyntax) != std::string_view::npos && text.front() != '[') {
    return std::unexpected(PatternError::unsupported);
  }
  auto host = detail::parse_host(detail::decode_utf8(text), false);
  if (!host) {
    return std::unexpected(PatternError::invalid_host);
  }
  return std::move(host->text);
}

std::expected<std::string, PatternError> read_port(std::string_view text, std::string_view scheme) {
  // Five digits at most keep the sum below at 99999 or less, far from overflow. Leading zeros
  // count: "0443" passes, "000443" does not.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(PatternError::invalid_port);
  }
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) {
    return std::unexpected(PatternError::invalid_port);
  }
  // The default port becomes "", which is what port() returns for a URL on its default port.
  // Storing "443" for https would match no parsed URL.
  if (default_port(scheme) == value) {
    return std::string();
  }
  return fmt::format("{}", value);
}

std::expected<std::string, PatternError> read_pathname(std::string_view text) {
  // A pattern without a path, or with just "/", covers every path and not only the root.
  if (text.empty() || text == "/") {
    return std::string("*");
  }
  const bool wildcard = text.ends_with('*');
  const auto literal = wildcard ? text.substr(0, text.size() - 1) : text;
  if (literal.find_first_of(kPatternSyntax) != std::string_view::npos) {
    return std::unexpected(PatternError::unsupported);
  }
  // Literal text must already be in the form the URL parser gives a path, so that comparing
  // it with a parsed URL's pathname is meaningful.
  const auto probe = parse(fmt::format("https://h{}", literal));
  // "/a/../b" parses to "/b" and "/a b" to "/a%20b"; neither could ever equal a URL's pathname as
  // written, so both are refused.
  if (!probe || pathname(*probe) != literal) {
    return std::unexpected(PatternError::unsupported);
  }
  return std::string(text);
}

bool component_matches(std::string_view pattern, std::string_view value) {
  if (pattern == "*") {
    return true;
  }
  if (pattern.ends_with('*')) {
    return value.starts_with(pattern.substr(0, pattern.size() - 1));
  }
  return pattern == value;
}

}  // namespace

std::string_view to_string(PatternError error) noexcept {
  switch (error) {
    case PatternError::malformed:
      return "URL pattern is not scheme://host[:port][/path]";
    case PatternError::unsupported:
      return "URL pattern uses unsupported syntax";
    case PatternError::invalid_scheme:
      return "URL pattern has an invalid scheme";
    case PatternError::invalid_host:
      return "URL pattern has an invalid host";
    case PatternError::invalid_port:
      return "URL pattern has an invalid port";
  }
  return "unknown URL pattern error";
}

// Pieces are read in the order scheme, host, port, path, and the first failure is the one
// reported. The username, password, search and hash are not set here and keep the defaults of
// UrlPattern.
std::expected<UrlPattern, PatternError> parse_url_pattern(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) {
    return std::unexpected(PatternError::malformed);
  }
  UrlPattern pattern;
  pattern.text = std::string(text);

  auto scheme = read_scheme(text.substr(0, separator));
  if (!scheme) {
    return std::unexpected(scheme.error());
  }
  pattern.protocol = std::move(*scheme);

  auto rest = text.substr(separator + 3);
  const auto path_start = rest.find('/');
  auto authority = rest.substr(0, path_start);
  const auto path =
      path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);

  // The port separator is the last ":" outside IPv6 brackets.
  std::string_view port_text;
  bool has_port = false;
  // In "[::1]:8443" the last ":" is at 5, after the "]" at 4, so a port follows. In "[::1]" the
  // last ":" is at 2, inside the brackets, and there is none.
  const auto bracket_end = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos &&
      (bracket_end == std::string_view::npos || colon > bracket_end)) {
    port_text = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    has_port = true;
  }

  auto host = read_host(authority);
  if (!host) {
    return std::unexpected(host.error());
  }
  pattern.hostname = std::move(*host);

  if (has_port) {
    auto port_value = read_port(port_text, pattern.protocol);
    if (!port_value) {
      return std::unexpected(port_value.error());
    }
    pattern.port = std::move(*port_value);
  }

  auto pathname_pattern = read_pathname(path);
  if (!pathname_pattern) {
    return std::unexpected(pathname_pattern.error());
  }
  pattern.pathname = std::move(*pathname_pattern);
  return pattern;
}

// Every component must match. Scheme, query and fragment come from the record, without the ":",
// "?" and "#" that protocol(), search() and hash() add, and an absent one counts as "".
bool matches(const UrlPattern& pattern, const Url& url) {
  return component_matches(pattern.protocol, url.scheme) &&
         component_matches(pattern.username, url.username) &&
         component_matches(pattern.password, url.password.value_or("")) &&
         component_matches(pattern.hostname, hostname(url)) &&
         component_matches(pattern.port, port(url)) &&
         component_matches(pattern.pathname, pathname(url)) &&
         component_matches(pattern.search, url.query.value_or("")) &&
         component_matches(pattern.hash, url.fragment.value_or(""));
}

}  // namespace platform::url
