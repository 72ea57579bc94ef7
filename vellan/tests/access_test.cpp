/*
 * Tests who may call a command and how URLs are reduced to the facts those decisions need. The
 * access tests run a small table of grants and denials against combinations of command, window and
 * URL, then check which URLs count as the shell's own pages. The later tests cover serialized
 * origins, including the per-thread memory of the last URL parsed. Most are tables of cases whose
 * failure output names the input.
 */
#include "vellan/access.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

vellan::CommandAccessTable table() {
  // The prefix ends in a slash, so a longer host that merely begins with this name does not match.
  vellan::RemoteOriginPattern remote{"https://app.pelliward.com/*", [](std::string_view url) {
                                       return url.starts_with("https://app.pelliward.com/");
                                     }};
  vellan::CommandAccessTable t;
  t.commands["get_runtime_info"] = {{vellan::LocalContext{}, {"main"}, {}}};
  t.commands["native_handshake"] = {{remote, {"main"}, {}}};
  // The only grant with a window pattern: "ma*" lets "mars" in, whereas the plain "main" of the
  // other grants must not admit "main2".
  t.commands["wild"] = {{vellan::LocalContext{}, {"ma*"}, {}}};
  t.commands["blocked"] = {{vellan::LocalContext{}, {"main"}, {}}};
  // The command is granted to "main" above and denied here for every window; the test expects a
  // refusal, so a denial has to win over a grant.
  t.denied["blocked"] = {{vellan::LocalContext{}, {"*"}, {}}};
  return t;
}

TEST(CommandAccess, GrantsOnlyMatchingContextWindowAndOrigin) {
  struct Case {
    const char* command;
    const char* window;
    const char* url;
    bool allowed;
  };
  // Besides wrong windows and origins, the cases pin exact comparison: "Main" is not "main", and a
  // command name with a trailing space is an unknown command.
  const auto cases = std::to_array<Case>({
      {"get_runtime_info", "main", "vellan://localhost/index.html", true},
      {"get_runtime_info", "main", "http://vellan.localhost/", false},
      {"get_runtime_info", "main", "http://vellan.localhost:8080/", false},
      {"get_runtime_info", "main", "https://app.pelliward.com/", false},
      {"get_runtime_info", "other", "vellan://localhost/index.html", false},
      {"get_runtime_info", "Main", "vellan://localhost/index.html", false},
      {"native_handshake", "main", "https://app.pelliward.com/x?y#z", true},
      {"native_handshake", "main", "vellan://localhost/index.html", false},
      {"native_handshake", "main", "https://staging.pelliward.com/", false},
      {"native_handshake", "main2", "https://app.pelliward.com/", false},
      {"wild", "mars", "vellan://localhost/", true},
      {"blocked", "main", "vellan://localhost/", false},
      {"unlisted", "main", "vellan://localhost/", false},
      {"native_handshake ", "main", "https://app.pelliward.com/", false},
  });
  const auto t = table();
  for (const auto& c : cases) {
    const auto result = vellan::check_command_access(t, c.command, {c.window, c.window, c.url});
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " " << c.window << " " << c.url;
    if (!result) {
      // A refusal has to name the command it refused.
      EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
    }
  }
}

TEST(CommandAccess, LocalAssetUrlLooksOnlyAtSchemeAndHost) {
  struct Case {
    const char* url;
    bool local;
  };
  // User info, port, path and query make no difference, and neither does letter case; scheme and
  // host must match as a whole, so "localhost.evil" is not local.
  const auto cases = std::to_array<Case>({
      {"vellan://localhost/index.html", true},
      {"vellan://localhost", true},
      {"VELLAN://LOCALHOST/", true},
      {"vellan://user:pw@localhost:81/a?b#c", true},
      // Any local process can serve this name.
      {"http://vellan.localhost/index.html", false},
      {"http://vellan.localhost:8080/", false},
      {"https://vellan.localhost/", false},
      {"vellan://localhost.evil/", false},
      {"vellan://other/", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(vellan::is_local_asset_url(c.url), c.local) << c.url;
  }
}

}  // namespace

#include "url_parts.hpp"

namespace {

TEST(UrlParts, SerializedOriginMatchesWhatBrowsersSendAsOrigin) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // Port 443 is dropped for https and 80 for http, while 8443 stays. An IPv6 host keeps its
  // brackets, and user info is left out. The empty string stands for a URL without an origin.
  const auto cases = std::to_array<Case>({
      {"https://app.pelliward.com/a?b#c", "https://app.pelliward.com"},
      {"https://APP.pelliward.com:443/", "https://app.pelliward.com"},
      {"https://app.pelliward.com:8443/", "https://app.pelliward.com:8443"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"vellan://localhost/index.html", "vellan://localhost"},
      {"https://user:pw@app.pelliward.com/", "https://app.pelliward.com"},
      {"about:blank", ""},
      {"data:text/html,x", ""},
  });
  for (const auto& c : cases) {
    // Mapping nullopt to "" hides nothing, since a real origin contains at least "://".
    EXPECT_EQ(vellan::serialized_origin(c.url).value_or(""), c.origin) << c.url;
  }
}

// The last URL's parts are kept per thread. URLs of one length that differ in one character,
// asked about in turn on one thread and on two threads at once: every answer is that of the URL
// asked about, never the one before it.
TEST(UrlParts, UrlsAskedAboutInTurnGetTheirOwnAnswers) {
  struct Case {
    const char* url;
    const char* origin;
    bool local;
  };
  using Cases = std::vector<Case>;
  // The first and third URL share an origin and differ only in the path, with another port between
  // them, so an answer left over from the URL before would show.
  const Cases remote = {
      {"https://app.pelliward.com:8443/x", "https://app.pelliward.com:8443", false},
      {"https://app.pelliward.com:8444/x", "https://app.pelliward.com:8444", false},
      {"https://app.pelliward.com:8443/y", "https://app.pelliward.com:8443", false}};
  // The third URL has "?" in place of the second slash: the length is the same, but there is no
  // host any more, so neither an origin nor a local page.
  const Cases local = {{"vellan://localhost/index.html", "vellan://localhost", true},
                       {"vellan://localhosx/index.html", "vellan://localhosx", false},
                       {"vellan:/?localhost/index.html", "", false}};
  // Mismatches are counted rather than reported one by one, so a worker thread hands back a single
  // number for the main thread to check. Each case asks two questions, so three cases can add up
  // to 6 per round.
  const auto wrong_answers = [](const Cases& cases, int rounds) {
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const auto& c : cases) {
        wrong += vellan::serialized_origin(c.url).value_or("") != c.origin ? 1 : 0;
        wrong += vellan::is_local_asset_url(c.url) != c.local ? 1 : 0;
      }
    }
    return wrong;
  };
  // The second round makes the first URL follow the last one as well.
  EXPECT_EQ(wrong_answers(remote, 2), 0);
  EXPECT_EQ(wrong_answers(local, 2), 0);
  // launch::async forces real threads; without it the work could be put off until get() and run on
  // the calling thread, one list after the other.
  auto first = std::async(std::launch::async, wrong_answers, remote, 1000);
  auto second = std::async(std::launch::async, wrong_answers, local, 1000);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
}

}  // namespace
