#include "window/navigation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace pelliward {
namespace {

using enum NavigationDecision;

const std::vector<OriginPattern> kDeclared = {
    {.wildcard = true, .host = "example.com"},
    {.wildcard = false, .host = "other.org"},
    {.wildcard = false, .host = "10.0.0.1"},
    {.wildcard = true, .host = "0.0.1"},
};

struct Case {
  std::string_view url;
  NavigationDecision expected;
  bool with_declared = true;  // false: as for a new-window request
};

const auto kCases = std::to_array<Case>({
    // The local asset origin: only scheme and host count.
    {"vellan://localhost/index.html", Allow},
    {"vellan://localhost:9/x?y#z", Allow},
    // Any local process can serve this name: a plain http URL, refused.
    {"http://vellan.localhost/index.html", Block},
    {"http://vellan.localhost:8080/", Block},
    {"http://u:p@vellan.localhost:8080/", Block},
    {"vellan://other/index.html", Block},
    {"http://localhost/", Block},
    // The web application.
    {"https://app.pelliward.com", Allow},
    {"https://app.pelliward.com:443/inbox?x=1#top", Allow},
    {"https://APP.PELLIWARD.COM/", Allow},
    {"https://app.pelliward.com:8443/", OpenExternally},
    {"https://user@app.pelliward.com/", OpenExternally},
    {"https://user:secret@app.pelliward.com/", OpenExternally},
    {"http://app.pelliward.com/", Block},
    {"https://staging.pelliward.com/", OpenExternally},
    // Challenge pages on their two path prefixes only.
    {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b/orchestrate?x#y", Allow},
    {"https://challenges.cloudflare.com/turnstile/v0/api.js", Allow},
    {"https://challenges.cloudflare.com:443/turnstile/", Allow},
    {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform", OpenExternally},
    {"https://challenges.cloudflare.com/turnstile", OpenExternally},
    {"https://challenges.cloudflare.com/Turnstile/v0", OpenExternally},
    {"https://challenges.cloudflare.com/other", OpenExternally},
    {"https://challenges.cloudflare.com:8443/turnstile/v0", OpenExternally},
    {"https://u@challenges.cloudflare.com/turnstile/v0", OpenExternally},
    {"https://:p@challenges.cloudflare.com/turnstile/v0", OpenExternally},
    {"http://challenges.cloudflare.com/turnstile/v0", Block},
    // Blank documents: an empty query or fragment counts as present.
    {"about:blank", Allow},
    {"about:srcdoc", Allow},
    {"about:blank?", Block},
    {"about:blank#", Block},
    {"about:srcdoc?x", Block},
    {"about:config", Block},
    {"about:Blank", Block},
    // Blobs of the web application.
    {"blob:https://app.pelliward.com/550e8400-e29b-41d4-a716-446655440000", Allow},
    {"blob:https://app.pelliward.com/550e8400-e29b-41d4-a716-446655440000#f", Allow},
    {"blob:https://evil.example/550e8400-e29b-41d4-a716-446655440000", Block},
    {"blob:http://app.pelliward.com/x", Block},
    {"blob:not a url", Block},
    // Declared embedded origins.
    {"https://a.example.com/embed", Allow},
    {"https://a.b.example.com/", Allow},
    {"https://example.com/", OpenExternally},
    {"https://aexample.com/", OpenExternally},
    {"https://a.example.com:8443/", OpenExternally},
    {"https://u@a.example.com/", OpenExternally},
    {"https://:p@a.example.com/", OpenExternally},
    {"https://other.org/", Allow},
    {"https://a.other.org/", OpenExternally},
    {"https://10.0.0.1/", OpenExternally},
    {"https://a.example.com/", OpenExternally, false},
    {"https://other.org/", OpenExternally, false},
    // The system's handlers; every other scheme is refused.
    {"mailto:someone@example.com", OpenExternally},
    {"tel:+15550100", OpenExternally},
    {"https://user:pass@evil.example/", OpenExternally},
    {"data:text/html,hi", Block},
    {"file:///etc/passwd", Block},
    {"javascript:alert(1)", Block},
    {"ftp://example.com/", Block},
    {"wss://app.pelliward.com/", Block},
    {"pelliward://auth/callback", Block},
});

TEST(ClassifyNavigation, DecidesEveryEdgeCase) {
  for (const auto& c : kCases) {
    const auto url = platform::url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    const auto declared = c.with_declared ? std::span(kDeclared) : std::span<const OriginPattern>();
    EXPECT_EQ(classify_navigation(*url, declared), c.expected)
        << c.url << (c.with_declared ? "" : " (no declared origins)");
  }
}

TEST(LocalAssetOrigin, IsSchemeAndHostOnly) {
  struct Row {
    std::string_view url;
    bool local;
  };
  const auto cases = std::to_array<Row>({
      {"vellan://localhost", true},
      {"vellan://localhost/index.html?manual", true},
      {"http://vellan.localhost:1420/", false},
      {"http://vellan.localhost/", false},
      {"https://vellan.localhost/", false},
      {"vellan://localhost.evil/", false},
      {"http://vellan.localhost.evil/", false},
      {"https://app.pelliward.com/", false},
  });
  for (const auto& c : cases) {
    const auto url = platform::url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(is_local_asset_origin(*url), c.local) << c.url;
  }
}

}  // namespace
}  // namespace pelliward
