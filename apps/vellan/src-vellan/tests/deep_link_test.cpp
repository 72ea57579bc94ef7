// Which "pelliward:" links are accepted and what each becomes: the auth callback's login URL,
// the sanitised path of an open link, and the activation id derived from it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <platform/url.hpp>
#include <string>

#include "deep_link/accept.hpp"
#include "deep_link/deep_link_activation.hpp"

namespace pelliward {
namespace {

// The outcome as text: "login <url>", "open <path> <target>", or "none".
std::string link_outcome(const std::string& link_text) {
  // Told apart from "none", so a mistyped table entry that is no URL at all cannot pass for a
  // refused link.
  const auto link = platform::url::parse(link_text);
  if (!link) {
    return "unparsable";
  }
  const auto outcome = accept_deep_link(*link);
  if (!outcome) {
    return "none";
  }
  if (const auto* login = std::get_if<LoginOutcome>(&*outcome)) {
    return "login " + platform::url::href(login->url);
  }
  const auto& open = std::get<OpenOutcome>(*outcome);
  return "open " + open.path + " " + platform::url::href(open.target);
}

// The path appears twice in the expected text: once as the outcome's own path and once inside the
// target, which must be the origin followed by exactly that path.
std::string open_as(const std::string& path) {
  return "open " + path + " https://app.pelliward.com" + path;
}

// The path parameter is decoded once before it is judged, which is why "%5C", "%09" and "%23" are
// refused although the link itself parses. The scheme may be written in capitals because the
// parser lowers it, but host and parameter name must match exactly.
TEST(DeepLinkAcceptance, SchemeHostPathAndTheOpenLinksOneParameter) {
  const struct {
    std::string link;
    std::string outcome;
  } cases[] = {
      {"pelliward://open?path=%2Fchats%3Fpage%3D2", open_as("/chats?page=2")},
      {"PELLIWARD://open?path=%2Fchats", open_as("/chats")},  // the parser lower-cases schemes
      {"pelliward://OPEN?path=%2Fchats", "none"},             // hosts are compared exactly
      {"pelliward://open/?path=%2Fchats", open_as("/chats")},
      {"pelliward://open/x?path=%2Fchats", "none"},
      {"pelliward://open:1?path=%2Fchats", "none"},
      {"pelliward://me@open?path=%2Fchats", "none"},
      {"pelliward://open?path=%2Fchats#x", "none"},
      {"pelliward://open", "none"},
      {"pelliward://open?path=%2Fa&other=1", "none"},
      {"pelliward://open?Path=%2Fchats", "none"},
      {"pelliward:open?path=%2Fchats", "none"},  // no host
      {"other://open?path=%2Fchats", "none"},
      {"pelliward://open?path=%2F", open_as("/")},
      {"pelliward://open?path=", "none"},
      {"pelliward://open?path=chats", "none"},
      {"pelliward://open?path=%2F%2Fevil.example", "none"},
      {"pelliward://open?path=%2Fa%5Cb", "none"},     // backslash
      {"pelliward://open?path=%2Fa%09b", "none"},     // tab
      {"pelliward://open?path=%2Fa%C2%85b", "none"},  // U+0085, a C1 control
      {"pelliward://open?path=%2Fa%23b", "none"},     // decodes to a fragment
      {"pelliward://auth/callback?code=abc", "login https://app.pelliward.com/login?code=abc"},
      {"pelliward://AUTH/callback?code=abc", "none"},
      {"pelliward://auth/callback/?code=abc", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_outcome(c.link), c.outcome) << c.link;
  }
}

TEST(DeepLinkAcceptance, TooLongPathParameterIsRefused) {
  // 2048 bytes pass the parameter check but make a segment longer than 128 characters;
  // 2049 bytes fail the parameter check itself.
  EXPECT_EQ(link_outcome("pelliward://open?path=%2F" + std::string(2047, 'a')), "none");
  // Sixteen segments of "/" and 127 letters make 16 * 128 = 2048 bytes, the longest accepted path,
  // with each segment below the limit of 128 characters.
  std::string within;
  for (int i = 0; i < 16; ++i) {
    within += "/" + std::string(127, 'a');
  }
  ASSERT_EQ(within.size(), 2048U);
  EXPECT_EQ(link_outcome("pelliward://open?path=" + within), open_as(within));
  // The extra letter makes the last segment 128 characters long, which is still allowed, so only
  // the total of 2049 bytes can be the reason for the refusal.
  EXPECT_EQ(link_outcome("pelliward://open?path=" + within + "a"), "none");
}

// Reserved names are matched without regard to case, but only as the whole first segment: "/API"
// is refused while "/apis" and "/x/api" pass. A query is kept or refused as a whole: one bad key,
// a repeated key, an empty value or a ninth parameter refuses the path, and nothing is silently
// removed from it.
TEST(SanitizeOpenPath, SegmentsAndQueryKeepOnlyWhatAPageLinkNeeds) {
  const struct {
    std::string path;  // resolved against the production origin
    std::optional<std::string> sanitized;
  } cases[] = {
      {"/", "/"},
      {"/chats/42", "/chats/42"},
      {"/a/./b/../c", "/a/c"},  // resolution normalises dot segments first
      {"/a//b", std::nullopt},
      {"/a/", std::nullopt},
      {"/a%20b", std::nullopt},
      {"/a b", std::nullopt},
      {"/a%25b", std::nullopt},
      {"/a.b", std::nullopt},
      {"/" + std::string(128, 'x'), "/" + std::string(128, 'x')},
      {"/" + std::string(129, 'x'), std::nullopt},
      {"/api/x", std::nullopt},
      {"/API", std::nullopt},
      {"/Login", std::nullopt},
      {"/_next/x", std::nullopt},
      {"/OAuth", std::nullopt},
      {"/apis", "/apis"},
      {"/x/api", "/x/api"},
      {"/chats?page=2", "/chats?page=2"},
      {"/?tab=open&sort=new_first", "/?tab=open&sort=new_first"},
      {"/x?Page=2", std::nullopt},
      {"/x?2page=1", std::nullopt},
      {"/x?my-key=1", std::nullopt},
      {"/x?context=1", std::nullopt},  // "text" inside
      {"/x?author=1", std::nullopt},   // "auth" inside
      {"/x?curl=1", std::nullopt},     // "url" inside
      {"/x?monkey=1", std::nullopt},   // "key" inside
      {"/x?a=1&a=2", std::nullopt},
      {"/x?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8", "/x?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8"},
      {"/x?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9", std::nullopt},
      {"/x?a=", std::nullopt},
      {"/x?a=1.5", std::nullopt},
      {"/x?a=b+c", std::nullopt},  // "+" is a space
      {"/x?", std::nullopt},
      {"/x?" + std::string(32, 'k') + "=1", "/x?" + std::string(32, 'k') + "=1"},
      {"/x?" + std::string(33, 'k') + "=1", std::nullopt},
      {"/x?k=" + std::string(129, 'v'), std::nullopt},
  };
  const auto base = *platform::url::parse("https://app.pelliward.com");
  for (const auto& c : cases) {
    // The sanitiser sees the parsed form, not the text of the table. "/a b" reaches it as
    // "/a%20b", and "%" is not allowed in a segment.
    const auto resolved = platform::url::parse(c.path, &base);
    // Stops the test on a path that does not resolve, since the next line dereferences the result.
    ASSERT_TRUE(resolved) << c.path;
    EXPECT_EQ(sanitize_open_path(*resolved), c.sanitized) << c.path;
  }
}

// The login URL is built anew rather than copied. Its error parameters come out as error,
// error_code, error_description whatever their order in the link, and a space is written as "+"
// even if it came as "%20". A code excludes every error parameter, and error_code without error is
// refused. The longest accepted code has 4096 characters.
TEST(AuthCallback, CodeFromTheQueryOnlyErrorsFromEitherReEncoded) {
  const std::string login = "https://app.pelliward.com/login?";
  const struct {
    std::string link;
    std::optional<std::string> url;
  } cases[] = {
      {"pelliward://auth/callback?code=abc", login + "code=abc"},
      {"pelliward://auth/callback#code=abc", std::nullopt},
      {"pelliward://auth/callback#error=denied&error_description=Not%20today",
       login + "error=denied&error_description=Not+today"},
      {"pelliward://auth/callback?error_description=a+b&error_code=42&error=x",
       login + "error=x&error_code=42&error_description=a+b"},
      {"pelliward://auth/callback?code=a%2Fb%26c", login + "code=a%2Fb%26c"},
      {"pelliward://auth/callback?code=abc&error=x", std::nullopt},
      {"pelliward://auth/callback?code=abc&error_code=1", std::nullopt},
      {"pelliward://auth/callback?code=abc&code=abd", std::nullopt},
      {"pelliward://auth/callback?code=abc&state=1", std::nullopt},
      {"pelliward://auth/callback?code=", std::nullopt},
      {"pelliward://auth/callback?code=a%00b", std::nullopt},
      {"pelliward://auth/callback?error_code=1", std::nullopt},
      {"pelliward://auth/callback?code=abc#x", std::nullopt},
      {"pelliward://auth/callback", std::nullopt},
      {"pelliward://auth/callback?code=" + std::string(4096, 'c'),
       login + "code=" + std::string(4096, 'c')},
      {"pelliward://auth/callback?code=" + std::string(4097, 'c'), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto link = platform::url::parse(c.link);
    // A link that does not parse must not pass for a refused one, because many rows expect no URL.
    ASSERT_TRUE(link) << c.link;
    const auto url = build_auth_callback_url(*link);
    // The optional URL becomes an optional text, so that a refusal compares equal to nullopt and a
    // mismatch prints readably.
    EXPECT_EQ(url ? std::optional(platform::url::href(*url)) : std::nullopt, c.url) << c.link;
  }
}

// The expected ids are literals computed outside the program, so a change to the prefix, the hash
// or the bit layout fails here even if the code stays consistent with itself. The two masks show
// in the text: the third group starts with 8 (version 8), and the fourth with 8, 9, a or b, as in
// "819a" and "a953".
TEST(DeepLinkActivation, IdDependsOnlyOnTheSanitisedPath) {
  // Computed independently:
  // python3 -c "import hashlib,uuid; d=bytearray(hashlib.sha256(b'pelliward:deep-link:v1\x00'
  //   + b'/chats?page=2').digest()[:16]); d[6]=d[6]&15|128; d[8]=d[8]&63|128;
  //   print(uuid.UUID(bytes=bytes(d)))"
  EXPECT_EQ(deep_link_activation_id("/chats?page=2"), "aafeea65-af08-8c71-819a-6202d0060c41");
  EXPECT_EQ(deep_link_activation_id("/"), "35a66136-ce7d-86ee-a953-729a14a31f34");

  // The same path, this time arriving through a whole link, must give the same id as the direct
  // call above.
  const auto outcome =
      accept_deep_link(*platform::url::parse("pelliward://open?path=%2Fchats%3Fpage%3D2"));
  ASSERT_TRUE(outcome);
  const auto activation = make_deep_link_activation(*outcome);
  ASSERT_TRUE(activation);
  EXPECT_EQ(activation->activation_id, "aafeea65-af08-8c71-819a-6202d0060c41");
  EXPECT_EQ(activation->kind, ActivationKind::kDeepLink);
  EXPECT_EQ(std::get<PathTarget>(activation->target).path, "/chats?page=2");

  const auto login = accept_deep_link(*platform::url::parse("pelliward://auth/callback?code=x"));
  ASSERT_TRUE(login);
  // A login outcome has no path to derive an id from and yields no activation.
  EXPECT_FALSE(make_deep_link_activation(*login));
}

TEST(DeepLinkActivation, ReceivedTimeInWholeMillisecondsSinceNineteenSeventy) {
  using std::chrono::system_clock;
  using namespace std::chrono_literals;
  // Fractions are cut off, not rounded: 123456 microseconds count as 123 milliseconds.
  EXPECT_EQ(unix_ms(system_clock::time_point(1700000000s + 123456us)), 1700000000123U);
  // The result is unsigned, so a time before 1970 is held at 0 instead of wrapping round to a huge
  // value.
  EXPECT_EQ(unix_ms(system_clock::time_point(-1ms)), 0U);
  EXPECT_EQ(unix_ms(system_clock::time_point(0s)), 0U);
}

}  // namespace
}  // namespace pelliward
