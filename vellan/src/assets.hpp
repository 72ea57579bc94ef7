#pragma once
// Serving the built-in files on the local asset origin: path lookup, content type and the
// policy header of HTML pages. Backend-neutral so that it is tested without a web engine.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellan/builder.hpp"

namespace vellan {

inline constexpr std::string_view kLocalAssetOrigin = "vellan://localhost";

// A window's start URL: one with a scheme as it is, anything else a file of the local assets.
[[nodiscard]] inline std::string absolute_url(const std::string& url) {
  if (url.find(':') != std::string::npos) {
    return url;
  }
  return std::string(kLocalAssetOrigin) + "/" + (url.starts_with("/") ? url.substr(1) : url);
}

struct AssetResponse {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The response for a request of `url` on the local asset origin, or the not-found text.
[[nodiscard]] std::expected<AssetResponse, std::string> serve_local_asset(const LocalAssets& assets,
                                                                          std::string_view url);

// `policy` with the hash sources added to "script-src" ("'self'" first when absent) and to
// "style-src".
[[nodiscard]] std::string extend_policy(std::string_view policy,
                                        const std::vector<CspHashSource>& hashes);

}  // namespace vellan
