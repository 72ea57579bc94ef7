#include "url_parts.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vellan {
namespace {

std::string lower(const char* text) {
  std::string out = text ? text : "";
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<UrlParts> parse_with_glib(const std::string& text) {
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
  if (!uri) {
    return std::nullopt;
  }
  return UrlParts{lower(g_uri_get_scheme(uri.get())), lower(g_uri_get_host(uri.get())),
                  g_uri_get_port(uri.get())};
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view url) {
  // Every invoke asks twice about the calling page's URL (origin check, access check), and a
  // page calls from the same URL again and again: the last answer on this thread is kept.
  struct Last {
    std::string text;
    std::optional<UrlParts> parts;
  };
  thread_local std::optional<Last> last;
  if (!last || last->text != url) {
    std::string text(url);
    auto parts = parse_with_glib(text);
    last = Last{std::move(text), std::move(parts)};
  }
  return last->parts;
}

std::optional<std::string> serialized_origin(std::string_view url) {
  auto parts = parse_url_parts(url);
  if (!parts || parts->host.empty()) {
    return std::nullopt;
  }
  const bool default_port = (parts->scheme == "https" && parts->port == 443) ||
                            (parts->scheme == "http" && parts->port == 80);
  const bool ipv6 = parts->host.find(':') != std::string::npos;
  // Appended piece by piece: `"[" + std::string&&` inserts at the front, which g++ 12 at -O3
  // flags (-Wrestrict) although the buffers cannot overlap.
  std::string origin = parts->scheme + "://";
  if (ipv6) {
    origin += '[';
    origin += parts->host;
    origin += ']';
  } else {
    origin += parts->host;
  }
  if (parts->port >= 0 && !default_port) {
    origin += ':';
    origin += std::to_string(parts->port);
  }
  return origin;
}

}  // namespace vellan
