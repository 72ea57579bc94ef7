// The URL serialiser, the URL API's getters and origins.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/url.hpp"

namespace platform::url {
namespace {

// The scheme view points at a string literal in the table below, so it stays valid for the whole
// program.
struct SchemePort {
  std::string_view scheme;
  std::optional<std::uint16_t> port;
};

// "file" is listed without a port: is_special_scheme("file") is true while default_port("file") is
// empty. Both functions read this one table, so a scheme added here changes both answers.
constexpr std::array<SchemePort, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// An opaque path is copied as it is. A segment list gets a "/" before each segment, so {"a", "",
// "b", ""} gives "/a//b/" and an empty list gives nothing.
void append_path(std::string& out, const Path& path) {
  if (const auto* opaque = std::get_if<OpaquePath>(&path)) {
    out += *opaque;
    return;
  }
  for (const auto& segment : std::get<PathSegments>(path)) {
    out.push_back('/');
    out += segment;
  }
}

}  // namespace

std::string_view to_string(ParseError error) noexcept {
  switch (error) {
    case ParseError::missing_scheme_non_relative_url:
      return "missing scheme and no usable base URL";
    case ParseError::host_missing:
      return "host missing";
    case ParseError::invalid_port:
      return "invalid port";
    case ParseError::port_out_of_range:
      return "port out of range";
    case ParseError::invalid_ipv4:
      return "invalid IPv4 address";
    case ParseError::invalid_ipv6:
      return "invalid IPv6 address";
    case ParseError::domain_to_ascii:
      return "domain to ASCII failed";
    case ParseError::forbidden_domain_code_point:
      return "forbidden domain code point";
    case ParseError::forbidden_host_code_point:
      return "forbidden host code point";
  }
  // Reached only by a value outside the cases above; with no default label, compilers can warn
  // when an enumerator is not handled.
  return "unknown URL parse error";
}

// Compares exactly, so the scheme must already be in lower case: "HTTPS" would not count as
// special.
bool is_special_scheme(std::string_view scheme) noexcept {
  return std::ranges::any_of(kSpecialSchemes,
                             [scheme](const SchemePort& entry) { return entry.scheme == scheme; });
}

// An empty result covers both "file" and a scheme that is not in the table; callers that must tell
// them apart need is_special_scheme as well.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  for (const auto& entry : kSpecialSchemes) {
    if (entry.scheme == scheme) {
      return entry.port;
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> effective_port(const Url& url) noexcept {
  return url.port ? url.port : default_port(url.scheme);
}

bool has_opaque_path(const Url& url) noexcept {
  return std::holds_alternative<OpaquePath>(url.path);
}

// A password that is present but empty counts as absent, which keeps href from writing a bare "@".
bool includes_credentials(const Url& url) noexcept {
  return !url.username.empty() || (url.password && !url.password->empty());
}

std::string href(const Url& url, bool exclude_fragment) {
  std::string out = url.scheme;
  out.push_back(':');
  if (url.host) {
    out += "//";
    if (includes_credentials(url)) {
      out += url.username;
      if (url.password && !url.password->empty()) {
        out.push_back(':');
        out += *url.password;
      }
      out.push_back('@');
    }
    out += url.host->text;
    if (url.port) {
      out += fmt::format(":{}", *url.port);
    }
  } else if (const auto* list = std::get_if<PathSegments>(&url.path);
             list != nullptr && list->size() > 1 && list->front().empty()) {
    // Without it, "web+demo:/.//not-a-host/" would read back with a host.
    out += "/.";
  }
  append_path(out, url.path);
  if (url.query) {
    out.push_back('?');
    out += *url.query;
  }
  if (!exclude_fragment && url.fragment) {
    out.push_back('#');
    out += *url.fragment;
  }
  return out;
}

std::string protocol(const Url& url) {
  return url.scheme + ":";
}
std::string username(const Url& url) {
  return url.username;
}
std::string password(const Url& url) {
  return url.password.value_or("");
}

// The port appears only when the record holds one, so a default port never shows up here.
std::string host(const Url& url) {
  if (!url.host) {
    return {};
  }
  if (!url.port) {
    return url.host->text;
  }
  return fmt::format("{}:{}", url.host->text, *url.port);
}

std::string hostname(const Url& url) {
  return url.host ? url.host->text : std::string();
}
std::string port(const Url& url) {
  return url.port ? fmt::format("{}", *url.port) : "";
}

std::string pathname(const Url& url) {
  std::string out;
  append_path(out, url.path);
  return out;
}

std::string search(const Url& url) {
  return url.query && !url.query->empty() ? "?" + *url.query : std::string();
}

std::string hash(const Url& url) {
  return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : std::string();
}

// Origin{} is the opaque origin, the result for each URL without a scheme, host and port to
// compare.
Origin origin_of(const Url& url) {
  if (url.scheme == "blob") {
    // A blob URL carries the origin of the http(s) URL inside it; nothing else is trusted.
    const auto inner = parse(pathname(url));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
      return origin_of(*inner);
    }
    return Origin{};
  }
  if (url.scheme == "file" || !is_special_scheme(url.scheme) || !url.host) {
    return Origin{};
  }
  return Origin{false, url.scheme, *url.host, url.port};
}

std::string serialize_origin(const Origin& origin) {
  if (origin.opaque) {
    return "null";
  }
  std::string out = fmt::format("{}://{}", origin.scheme, origin.host.text);
  if (origin.port) {
    out += fmt::format(":{}", *origin.port);
  }
  return out;
}

std::string origin(const Url& url) {
  return serialize_origin(origin_of(url));
}

// An opaque origin equals nothing, not even itself. Comparing the "null" texts of serialize_origin
// instead would make two unrelated opaque origins look the same.
bool same_origin(const Origin& a, const Origin& b) noexcept {
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace platform::url
