/*
 * Turns a request URL into a built-in file and its response headers. The URL's path is decoded to
 * a key, then that key and three fallbacks are tried in turn against the asset lookup, and the
 * first body found is served. The key that hit, not the URL, sets the content type and decides
 * whether a policy header is added, whose hashes are looked up under the same key.
 */
#include "assets.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <optional>

namespace vellan {
namespace {

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

std::string content_type_of(std::string_view path) {
  struct Type {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr std::array<Type, 9> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  }};
  // The comparison is case-sensitive, and no suffix here ends with another, so the order of the
  // table does not matter.
  for (const auto& t : kTypes) {
    if (ends_with(path, t.suffix)) {
      return std::string(t.type);
    }
  }
  return "application/octet-stream";
}

// Step 1 of serving: the file path, without leading "/", from the request URL.
std::optional<std::string> request_path(std::string_view url) {
  const std::string text(url);
  // The path stays percent-encoded here so that it is decoded once, below; decoding twice would
  // turn "%2541" into "A" instead of "%41".
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr), &g_uri_unref);
  if (!uri) {
    return std::nullopt;
  }
  std::string path = g_uri_get_path(uri.get());
  if (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(path.c_str(), nullptr),
                                                   &g_free);
  if (!decoded) {
    return std::nullopt;
  }
  path = decoded.get();
  if (!path.empty() && path.front() == '/') {
    path.erase(0, 1);
  }
  return path.empty() ? std::string("index.html") : path;
}

}  // namespace

std::string extend_policy(std::string_view policy, const std::vector<CspHashSource>& hashes) {
  std::string scripts;
  std::string styles;
  for (const auto& hash : hashes) {
    (hash.kind == CspHashSource::Kind::script ? scripts : styles) += " " + hash.source;
  }
  std::string out;
  bool saw_script = false;
  bool saw_style = false;
  std::size_t start = 0;
  // When no ";" is left, `end` is the policy's size and `start` goes one past it, which ends the
  // loop; an empty policy takes one pass that adds nothing.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) {
      end = policy.size();
    }
    std::string directive = trim(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) {
      continue;
    }
    const auto name = directive.substr(0, directive.find(' '));
    if (name == "script-src") {
      saw_script = true;
      // The added blank lets 'self' match as a whole word at the end too. With the hash
      // 'sha256-x', "script-src blob:" becomes "script-src 'self' blob: 'sha256-x'".
      if ((directive + " ").find(" 'self' ") == std::string::npos) {
        directive = "script-src 'self'" + directive.substr(name.size());
      }
      directive += scripts;
    } else if (name == "style-src") {
      saw_style = true;
      directive += styles;
    }
    out += (out.empty() ? "" : "; ") + directive;
  }
  // A missing directive is added only when there are hashes for it, so a policy without hashes
  // gains no new directive.
  if (!saw_script && !scripts.empty()) {
    out += (out.empty() ? "" : "; ") + ("script-src 'self'" + scripts);
  }
  if (!saw_style && !styles.empty()) {
    out += (out.empty() ? "" : "; ") + ("style-src" + styles);
  }
  return out;
}

std::expected<AssetResponse, std::string> serve_local_asset(const LocalAssets& assets,
                                                            std::string_view url) {
  const auto path = request_path(url);
  if (!path || !assets.get_asset) {
    return std::unexpected(std::string("asset not found: ") + std::string(url));
  }
  const std::array<std::string, 4> candidates = {*path, *path + ".html", *path + "/index.html",
                                                 "index.html"};
  for (const auto& key : candidates) {
    auto body = assets.get_asset(key);
    if (!body) {
      continue;
    }
    AssetResponse response{std::move(*body), content_type_of(key), {}};
    if (ends_with(key, ".html")) {
      const auto hashes = assets.csp_hashes ? assets.csp_hashes(key) : std::vector<CspHashSource>{};
      response.headers.emplace_back("Content-Security-Policy",
                                    extend_policy(assets.content_security_policy, hashes));
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kLocalAssetOrigin));
    return response;
  }
  return std::unexpected(std::string("asset not found: ") + std::string(url));
}

}  // namespace vellan
