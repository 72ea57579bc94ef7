// The release feed: what this version uses is read strictly and the rest passed over; only a
// higher semantic version counts as an update.

#include "updater/feed.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "updater/semver.hpp"

namespace vellan::updater {
namespace {

TEST(SemanticVersions, PrecedenceFollowsTheRules) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Pairs from the Semantic Versioning 2.0.0 examples and the boundaries around them.
  const Case cases[] = {
      {"0.1.9", "0.1.8", true},
      {"0.1.8", "0.1.8", false},
      {"0.1.7", "0.1.8", false},
      {"0.2.0", "0.1.99", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.10", "0.1.9", true},  // numeric, not text order
      {"1.0.0-alpha", "1.0.0", false},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // alphanumeric above numeric
      {"1.0.0-beta", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0+build.2", "1.0.0+build.1", false},  // build metadata has no precedence
      {"18446744073709551615.0.0", "18446744073709551614.0.0", true},
      // Numeric pre-release identifiers have no size limit.
      {"1.0.0-rc.18446744073709551616", "1.0.0-rc.18446744073709551615", true},
      {"1.0.0-rc.99999999999999999999999", "1.0.0-rc.100000000000000000000000", false},
      {"1.0.0-99999999999999999999999", "1.0.0-alpha", false},
  };
  // The result can be empty, and an empty one equals neither true nor false, so each row also
  // requires both versions to parse. In the rows with very long pre-release numbers, the run of
  // nines ranks below the longer number starting with 1, although text order would put it above.
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " over " << c.current;
  }
}

// Covers missing and surplus parts, leading zeros, empty identifiers, characters outside ASCII
// letters, digits and hyphens, and stray spaces. 18446744073709551616 is one more than an unsigned
// 64-bit integer holds, so it fails as a major version; the last text fails for its leading zero,
// not its size.
TEST(SemanticVersions, MalformedVersionsAreRefused) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
        "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "1.2.3-é", " 1.2.3", "1.2.3 ", "-1.2.3",
        "18446744073709551616.0.0", "1.2.3-018446744073709551616"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
    // A malformed candidate gives no answer at all, which a caller can tell apart from "not
    // newer".
    EXPECT_FALSE(is_newer_version(text, "0.1.8").has_value()) << text;
  }
  // The accepted counterpart: a lone 0 is a valid numeric identifier, hyphens may appear inside
  // identifiers, and build metadata such as 001 may start with zeros.
  EXPECT_TRUE(parse_semver("1.2.3-0.a-b.0+001.x-y").has_value());
}

TEST(ReleaseFeed, ReadsTheEntryOfThisPlatform) {
  // The wanted platform comes second, so a reader that simply took the first entry would return
  // the wrong URL and signature.
  const auto release = read_feed(
      R"({"version": "0.2.0", "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z",
          "platforms": {"linux-aarch64": {"url": "https://h/a", "signature": "A"},
                        "linux-x86_64": {"url": "https://h/b.tar.gz", "signature": "U0lH"}}})",
      "linux-x86_64");
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->notes, "Fixes");
  EXPECT_EQ(release->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(release->url, "https://h/b.tar.gz");
  EXPECT_EQ(release->signature, "U0lH");

  // Notes and publication date are optional and read as empty strings when absent.
  const auto minimal = read_feed(
      R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x","signature":"s"}}})", "p");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(minimal->notes, "");
  EXPECT_EQ(minimal->pub_date, "");
}

// A later feed may add members; this version reads what it uses and passes over the rest.
TEST(ReleaseFeed, PassesOverWhatItDoesNotUse) {
  // A null in an optional member counts as absent. The entry for q has the wrong shape but is
  // passed over, since only the requested platform's entry is read; the same shape under p is
  // refused in the last test.
  const auto release = read_feed(
      R"({"version": "0.2.0", "minimumVersion": "0.1.0", "notes": null, "pub_date": null,
          "rollout": {"percent": 10},
          "platforms": {"p": {"url": "https://h/b.tar.gz", "signature": "U0lH", "size": 123,
                              "sha256": "ab"},
                        "q": ["not", "an", "entry"]}})",
      "p");
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->notes, "");
  EXPECT_EQ(release->pub_date, "");
  EXPECT_EQ(release->url, "https://h/b.tar.gz");
  EXPECT_EQ(release->signature, "U0lH");
}

// The archive URL is read as a URL: what is fetched is its serialisation.
TEST(ReleaseFeed, ArchiveUrlIsAnHttpsUrlWithAHost) {
  // Splices the URL into the JSON without escaping, so the cases must not contain quotes or
  // backslashes.
  const auto feed = [](std::string_view url) {
    return R"({"version":"1.0.0","platforms":{"p":{"url":")" + std::string(url) +
           R"(","signature":"s"}}})";
  };
  // Each pair holds the text in the feed and the URL expected back. Scheme and host become lower
  // case, a space in the path becomes %20, and the default port 443 is dropped, while 8443 and the
  // query stay.
  const auto accepted = std::to_array<std::pair<const char*, const char*>>({
      {"https://h/x", "https://h/x"},
      {"HTTPS://Updates.Example/a b.tar.gz", "https://updates.example/a%20b.tar.gz"},
      {"https://h:443/x", "https://h/x"},
      {"https://h:8443/x?v=1", "https://h:8443/x?v=1"},
  });
  for (const auto& [url, fetched] : accepted) {
    const auto release = read_feed(feed(url), "p");
    ASSERT_TRUE(release.has_value()) << url << ": " << release.error();
    EXPECT_EQ(release->url, fetched);
  }
  // Refused for a missing host, a port above 65535, a space in the host, an unclosed IPv6 bracket,
  // another scheme, or no scheme. A space is thus encoded in the path but fatal in the host.
  for (const char* url : {"https://", "https:", "https:/", "https://h:99999/x", "https://a b/x",
                          "https://[::1/x", "http://h/x", "ftp://h/x", "//h/x", "/x", ""}) {
    EXPECT_FALSE(read_feed(feed(url), "p").has_value()) << url;
  }
}

// After the empty text and the bare array, each feed has a single defect, so a failing row points
// to one rule. Repeated members are refused, not settled by taking the first or last: two
// versions, or two URLs in one entry, make the feed unusable. Null is accepted for notes but not
// for version, platforms or signature.
TEST(ReleaseFeed, RefusesWhatItCannotUse) {
  const char* const feeds[] = {
      "",
      "[]",
      R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x","signature":"s"}}} x)",
      R"({"version":"1.0.0","version":"2.0.0","platforms":{"p":{"url":"https://h/x","signature":"s"}}})",
      R"({"platforms":{"p":{"url":"https://h/x","signature":"s"}}})",
      R"({"version":"1.0","platforms":{"p":{"url":"https://h/x","signature":"s"}}})",
      R"({"version":1,"platforms":{"p":{"url":"https://h/x","signature":"s"}}})",
      R"({"version":null,"platforms":{"p":{"url":"https://h/x","signature":"s"}}})",
      R"({"version":"1.0.0","notes":5,"platforms":{"p":{"url":"https://h/x","signature":"s"}}})",
      R"({"version":"1.0.0","pub_date":[],"platforms":{"p":{"url":"https://h/x","signature":"s"}}})",
      R"({"version":"1.0.0"})",
      R"({"version":"1.0.0","platforms":null})",
      R"({"version":"1.0.0","platforms":{"q":{"url":"https://h/x","signature":"s"}}})",
      R"({"version":"1.0.0","platforms":{"p":["https://h/x","s"]}})",
      R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x"}}})",
      R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x","signature":null}}})",
      R"({"version":"1.0.0","platforms":{"p":{"url":1,"signature":"s"}}})",
      R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x","signature":"s","url":"https://h/y"}}})",
  };
  for (const char* feed : feeds) {
    // The platform asked for matters here: the feed that lists only q is well formed and fails
    // just because it has no entry for p.
    EXPECT_FALSE(read_feed(feed, "p").has_value()) << feed;
  }
}

}  // namespace
}  // namespace vellan::updater
