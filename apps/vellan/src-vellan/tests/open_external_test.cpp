// native_open_external: which links leave the application, and what the opener receives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

using testing::BridgeHarness;
using testing::expect_failure;
using testing::fresh_id;

std::string open_request(const std::string& id, const std::string& url) {
  return nlohmann::json{{"requestId", id}, {"url", url}}.dump();
}

TEST(OpenExternal, UrlCases) {
  struct Case {
    std::string url;
    std::string code;    // "" for success
    std::string opened;  // the serialised URL handed to the opener
  };
  const std::vector<Case> cases = {
      {"https://example.com", "", "https://example.com/"},
      {"HTTPS://Example.COM/a b", "", "https://example.com/a%20b"},
      {"mailto:someone@example.com", "", "mailto:someone@example.com"},
      {"tel:+48123456789", "", "tel:+48123456789"},
      {"https://app.pelliward.com:8443/x", "", "https://app.pelliward.com:8443/x"},
      {"https://app.pelliward.com.example.org/", "", "https://app.pelliward.com.example.org/"},
      {"https://notapp.pelliward.com/", "", "https://notapp.pelliward.com/"},
      {"http://example.com/", "UNSUPPORTED", ""},
      {"file:///etc/passwd", "UNSUPPORTED", ""},
      {"data:text/plain,hi", "UNSUPPORTED", ""},
      {"javascript:alert(1)", "UNSUPPORTED", ""},
      {"pelliward://auth/callback", "UNSUPPORTED", ""},
      {"https://user@example.com/", "UNSUPPORTED", ""},
      {"https://:pw@example.com/", "UNSUPPORTED", ""},
      {"https://app.pelliward.com/inbox", "UNSUPPORTED", ""},
      {"https://APP.PELLIWARD.COM/", "UNSUPPORTED", ""},
      {"https://app.pelliward.com:443/", "UNSUPPORTED", ""},
      {"https://app.pelliward.com../", "UNSUPPORTED", ""},
      {"/relative/path", "INVALID_ARGUMENT", ""},
      {"", "INVALID_ARGUMENT", ""},
      {"https://exa mple.com/", "INVALID_ARGUMENT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    BridgeHarness harness;
    const std::string id = fresh_id();
    const auto answer = harness.envelope("native_open_external", open_request(id, c.url));
    if (c.code.empty()) {
      EXPECT_EQ(answer["status"], "success");
      EXPECT_EQ(answer["value"], nullptr);
      EXPECT_EQ(harness.app->headless_opener().opened(), std::vector<std::string>{c.opened});
    } else {
      expect_failure(answer, c.code, id);
      EXPECT_TRUE(harness.app->headless_opener().opened().empty());
      // A refused link does not use up its request id.
      EXPECT_EQ(harness.envelope("native_open_external",
                                 open_request(id, "https://example.com/"))["status"],
                "success");
    }
  }
}

TEST(OpenExternal, LengthLimitReplayAndOpenerFailure) {
  BridgeHarness harness;
  const std::string base = "https://example.com/";
  const std::string at_limit = base + std::string(4096 - base.size(), 'a');
  EXPECT_EQ(harness.envelope("native_open_external", open_request(fresh_id(), at_limit))["status"],
            "success");
  expect_failure(harness.envelope("native_open_external", open_request(fresh_id(), at_limit + "a")),
                 "INVALID_ARGUMENT", "");

  const std::string id = fresh_id();
  EXPECT_EQ(harness.envelope("native_open_external", open_request(id, base))["status"], "success");
  expect_failure(harness.envelope("native_open_external", open_request(id, base)), "REPLAYED", id);

  harness.app->headless_opener().set_result(std::unexpected(std::string("no handler")));
  const std::string failing = fresh_id();
  expect_failure(harness.envelope("native_open_external", open_request(failing, base)), "INTERNAL",
                 failing);
  // A failed open keeps the id recorded.
  harness.app->headless_opener().set_result({});
  expect_failure(harness.envelope("native_open_external", open_request(failing, base)), "REPLAYED",
                 failing);
}

}  // namespace
}  // namespace pelliward
