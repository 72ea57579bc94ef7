/*
 * Checks which patterns are accepted, what each component becomes and which URLs then match. The
 * first test runs one origin-wide pattern over a table of near misses, the second looks at
 * normalised components and at exact and prefix paths, and the third pins the error for each
 * refused form. URLs go through the real parser, so the tests also depend on both sides
 * normalising alike.
 */
#include "platform/url_pattern.hpp"

#include <gtest/gtest.h>

#include <array>

namespace platform::url {
namespace {

// The components the text cannot express come out as "*", so credentials, query and fragment do
// not affect the match.
TEST(UrlPattern, RemoteOriginShape) {
  const auto pattern = parse_url_pattern("https://app.example.com/*");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->text, "https://app.example.com/*");
  EXPECT_EQ(pattern->protocol, "https");
  EXPECT_EQ(pattern->hostname, "app.example.com");
  EXPECT_EQ(pattern->port, "");
  EXPECT_EQ(pattern->username, "*");
  EXPECT_EQ(pattern->password, "*");
  EXPECT_EQ(pattern->search, "*");
  EXPECT_EQ(pattern->hash, "*");

  struct Case {
    const char* url;
    bool matches;
  };
  // Hosts are compared whole: a trailing dot or an added suffix makes another host. "%2e" is
  // decoded to "." by the URL parser and so matches. Port 443 is stored as "" for https and fits
  // the pattern, but 80 is not the default there and does not.
  const auto cases = std::to_array<Case>({
      {"https://app.example.com", true},
      {"https://app.example.com:443/", true},
      {"https://APP.Example.com./", false},
      {"https://APP.Example.com/a/b?x=1#frag", true},
      {"https://user:pw@app.example.com/", true},
      {"https://app.example.com/?", true},
      {"http://app.example.com/", false},
      {"wss://app.example.com/", false},
      {"https://app.example.com:8443/", false},
      {"https://app.example.com:80/", false},
      {"https://staging.example.com/", false},
      {"https://app.example.com.evil.test/", false},
      {"https://evil.test/app.example.com/", false},
      {"https://app%2eexample.com/", true},
  });
  for (const auto& c : cases) {
    const auto url = parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(matches(*pattern, *url), c.matches) << c.url;
  }
}

TEST(UrlPattern, ComponentsFromTheText) {
  // The "c" is written as \x63 because a hex escape takes every hex digit that follows, and
  // "\xBCc" would be read as one escape. The port "0443" is 443, the https default, hence "".
  const auto with_default_port = parse_url_pattern("HTTPS://B\xC3\xBC\x63her.de:0443");
  ASSERT_TRUE(with_default_port.has_value());
  EXPECT_EQ(with_default_port->protocol, "https");
  EXPECT_EQ(with_default_port->hostname, "xn--bcher-kva.de");
  EXPECT_EQ(with_default_port->port, "");
  EXPECT_EQ(with_default_port->pathname, "*");

  const auto literal = parse_url_pattern("https://[::1]:8443/api/");
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(literal->hostname, "[::1]");
  EXPECT_EQ(literal->port, "8443");
  EXPECT_EQ(literal->pathname, "/api/");
  // "[0::1]" is shortened to "[::1]" by the URL parser, and the query is free to differ.
  EXPECT_TRUE(matches(*literal, *parse("https://[0::1]:8443/api/?q")));
  // Without a final "*" the path must be equal, so nothing may follow "/api/".
  EXPECT_FALSE(matches(*literal, *parse("https://[::1]:8443/api/x")));

  const auto prefix = parse_url_pattern("https://h/api/*");
  ASSERT_TRUE(prefix.has_value());
  EXPECT_TRUE(matches(*prefix, *parse("https://h/api/x/y")));
  EXPECT_FALSE(matches(*prefix, *parse("https://h/apix")));
}

TEST(UrlPattern, RefusesWhatItDoesNotRead) {
  struct Case {
    const char* text;
    PatternError error;
  };
  const auto cases = std::to_array<Case>({
      {"app.example.com/*", PatternError::malformed},
      {"https://", PatternError::malformed},
      {"https:///*", PatternError::malformed},
      {"https://*.example.com/*", PatternError::unsupported},
      {"https://user@h/*", PatternError::unsupported},
      {"https://h/*?q", PatternError::unsupported},
      {"https://h/:id", PatternError::unsupported},
      {"https://h/a*/b", PatternError::unsupported},
      {"https://h/a b", PatternError::unsupported},
      {"https://h/a/../b", PatternError::unsupported},
      {"1https://h/", PatternError::invalid_scheme},
      {"sc://h/", PatternError::invalid_scheme},
      {"https://a%00b/", PatternError::invalid_host},
      {"https://h:/", PatternError::invalid_port},
      {"https://h:65536/", PatternError::invalid_port},
      {"https://h:-1/", PatternError::invalid_port},
  });
  for (const auto& c : cases) {
    const auto pattern = parse_url_pattern(c.text);
    // Stops the test here on an unexpected success, because error() may be called only when there
    // is no value.
    ASSERT_FALSE(pattern.has_value()) << c.text;
    EXPECT_EQ(pattern.error(), c.error) << c.text << ": " << to_string(pattern.error());
  }
}

}  // namespace
}  // namespace platform::url
