/*
 * Tests how built-in pages are served, from the URL a page asks for to the body, type and headers
 * it gets. A fixed set of files, with a hash source and a policy, stands behind most tests. They
 * cover the order in which paths are tried, the policy sent with HTML only, the way hashes are
 * merged into a policy, and the requests that get no answer at all.
 */
#include "assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

// The policy before any hashes are added. The policy test spells out the extended text in full, so
// a change here has to be repeated there.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

vellan::LocalAssets assets() {
  // Static, so the lambda below can use the map without capturing it and it outlives each
  // LocalAssets returned.
  static const std::map<std::string, std::string, std::less<>> files = {{"index.html", "<html>"},
                                                                        {"assets/app.js", "js"},
                                                                        {"assets/app.css", "css"},
                                                                        {"docs/index.html", "docs"},
                                                                        {"a b.html", "spaced"}};
  return {[](std::string_view path) -> std::optional<std::string> {
            const auto it = files.find(path);
            return it == files.end() ? std::nullopt : std::optional(it->second);
          },
          [](std::string_view path) {
            // Every path gets the script hash but only index.html the style hash, so a test can
            // see that the lookup is made with the page's path.
            std::vector<vellan::CspHashSource> hashes{
                {vellan::CspHashSource::Kind::script, "'sha256-abc='"}};
            if (path == "index.html") {
              hashes.push_back({vellan::CspHashSource::Kind::style, "'sha256-sty='"});
            }
            return hashes;
          },
          kPolicy};
}

std::string header(const vellan::AssetResponse& r, const std::string& name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) {
      return value;
    }
  }
  return "<none>";
}

TEST(LocalAssets, LooksUpPathsInTheDocumentedOrder) {
  struct Case {
    const char* url;
    const char* body;
    const char* type;
  };
  // A bare host or "/" gives index.html, "docs/" its own index.html, and "index" the file with
  // ".html" added. "a%20b" is decoded before that. The unknown "missing.js" falls back to
  // index.html, and its type follows the file served, not the name asked for.
  const auto cases = std::to_array<Case>({
      {"vellan://localhost/index.html", "<html>", "text/html"},
      {"vellan://localhost/", "<html>", "text/html"},
      {"vellan://localhost", "<html>", "text/html"},
      {"vellan://localhost/index.html?manual=1#top", "<html>", "text/html"},
      {"vellan://localhost/assets/app.js", "js", "text/javascript"},
      {"vellan://localhost/assets/app.css?v=2", "css", "text/css"},
      {"vellan://localhost/index", "<html>", "text/html"},
      {"vellan://localhost/docs/", "docs", "text/html"},
      {"vellan://localhost/a%20b", "spaced", "text/html"},
      {"vellan://localhost/missing.js", "<html>", "text/html"},
  });
  for (const auto& c : cases) {
    const auto r = vellan::serve_local_asset(assets(), c.url);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(r.has_value()) << c.url;
    EXPECT_EQ(r->body, c.body) << c.url;
    EXPECT_EQ(r->content_type, c.type) << c.url;
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "vellan://localhost") << c.url;
  }
}

TEST(LocalAssets, OnlyHtmlCarriesThePolicyWithItsHashes) {
  const auto page = vellan::serve_local_asset(assets(), "vellan://localhost/index.html");
  ASSERT_TRUE(page);
  // Each hash goes to the end of its own directive, and the other directives stay as they were.
  EXPECT_EQ(header(*page, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' "
            "'unsafe-inline' 'sha256-sty='; img-src 'self' data:; connect-src 'self' ipc: "
            "http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  // The hash source has a hash for this path too, so the missing header comes from the type of the
  // file.
  const auto script = vellan::serve_local_asset(assets(), "vellan://localhost/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(header(*script, "Content-Security-Policy"), "<none>");
}

TEST(LocalAssets, PolicyGainsSelfWhenScriptSrcLacksIt) {
  const std::vector<vellan::CspHashSource> hashes{
      {vellan::CspHashSource::Kind::script, "'sha256-x='"}};
  // 'self' goes in front of the existing sources and the hash behind them. Without a script-src
  // the directive is added whole, and the trailing ";" leaves no empty directive behind.
  EXPECT_EQ(vellan::extend_policy("script-src https://a; img-src 'none'", hashes),
            "script-src 'self' https://a 'sha256-x='; img-src 'none'");
  EXPECT_EQ(vellan::extend_policy("img-src 'none';", hashes),
            "img-src 'none'; script-src 'self' 'sha256-x='");
}

TEST(LocalAssets, NothingToServeFails) {
  // Not even the fallback to index.html finds a file here, so there is no response.
  vellan::LocalAssets empty{[](std::string_view) { return std::optional<std::string>(); }, {}, ""};
  EXPECT_FALSE(vellan::serve_local_asset(empty, "vellan://localhost/index.html"));
  // The decoded path holds a NUL byte. It is refused outright, where an ordinary unknown path
  // would get index.html.
  EXPECT_FALSE(vellan::serve_local_asset(assets(), "vellan://localhost/%00"));
}

}  // namespace
