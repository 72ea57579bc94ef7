// The bridge secret, its text form, the bridge-script template fill and the state's start.

#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/bridge_secret.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

TEST(BridgeSecret, TextForm) {
  BridgeSecret secret{};
  secret[0] = 0;
  secret[1] = 255;
  secret[31] = 7;
  // The size sum at the end counts this text: "[" is 1, the commas 31, the zeros 30 (byte 0 and
  // the 29 bytes left unset), "255" 3, "7" 1 and "]" 1, which makes 67.
  const std::string text = bridge_secret_text(secret);
  EXPECT_TRUE(text.starts_with("[0,255,0,"));
  EXPECT_TRUE(text.ends_with(",0,7]"));
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 31);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.size(), 1U + 31U + 30U + 3U + 1U + 1U);

  BridgeSecret full{};
  full.fill(255);
  // The longest form the text can take: 32 values of three digits (96), 31 commas and two
  // brackets.
  EXPECT_EQ(bridge_secret_text(full).size(), 129U);
}

TEST(BridgeSecret, DrawsFreshBytes) {
  const auto a = draw_bridge_secret();
  const auto b = draw_bridge_secret();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // Two random draws of 32 bytes don't collide in practice, so equal values would mean the bytes
  // are not drawn anew.
  EXPECT_NE(*a, *b);
}

TEST(BridgeScriptTemplate, FillsEveryPlaceholderInOrder) {
  // The major placeholder stands here three times, so a fill that stopped after its first match
  // would leave two of them in the text.
  const std::string script_template =
      "o=__PELLIWARD_APP_ORIGIN__;a=__PELLIWARD_AUTH_CALLBACK__;e=__PELLIWARD_ENVIRONMENT__;"
      "s=__PELLIWARD_SECRET_BYTES__;M=__PELLIWARD_PROTOCOL_MAJOR__,__PELLIWARD_PROTOCOL_MAJOR__,"
      "__PELLIWARD_PROTOCOL_MAJOR__;m=__PELLIWARD_PROTOCOL_MINOR__;";
  EXPECT_EQ(fill_bridge_script_template(script_template, "[1,2]"),
            "o=https://app.pelliward.com;a=pelliward://auth/callback;e=production;s=[1,2];"
            "M=2,2,2;m=0;");
  // A value that looks like a later placeholder is replaced too: each step works on the result
  // of the one before.
  EXPECT_EQ(
      fill_bridge_script_template("__PELLIWARD_SECRET_BYTES__", "__PELLIWARD_PROTOCOL_MINOR__"),
      "0");
}

TEST(AppStateStart, EmptyStateWithCacheClockFirst) {
  std::vector<int> reads;
  int n = 0;
  const auto base = std::chrono::steady_clock::now();
  // The clock moves one second per read: the first read gives base + 1 s, the second base + 2 s.
  // The comparison of the two base instants below therefore shows which part of the state read the
  // clock first.
  const AppState state = make_app_state(testing::test_secret(), [&] {
    reads.push_back(++n);
    return base + std::chrono::seconds(n);
  });
  EXPECT_EQ(*state.bridge_secret, testing::test_secret());
  EXPECT_FALSE(state.handshake_complete->load());
  EXPECT_EQ(state.negotiated_minor->load(), 0);
  EXPECT_LT(state.replay_cache->cache.base_instant, state.activations->store.base_instant);
  EXPECT_TRUE(state.replay_cache->cache.seen_ids.empty());
  EXPECT_TRUE(state.embedded_origins->list.empty());
  EXPECT_FALSE(state.embedded_origins->data_directory.has_value());
  EXPECT_FALSE(state.launch_started->get().has_value());
  EXPECT_FALSE(state.pending_launch->launch.has_value());
  // A second set_once with a later instant has to return what the first call returned, so the
  // first value stays.
  const auto first = state.launch_started->set_once(base);
  EXPECT_EQ(state.launch_started->set_once(base + std::chrono::hours(1)), first);
}

TEST(AppStateStart, ProofsOfAnotherLaunchAreRejected) {
  testing::BridgeHarness harness;
  BridgeSecret other = testing::test_secret();
  // One flipped bit gives another HMAC key. The request itself is well formed, so the proof is the
  // reason for the refusal.
  other[0] ^= 1U;
  const std::string text =
      nlohmann::json{{"requestId", testing::fresh_id()}, {"url", "https://example.com/"}}.dump();
  const auto answer = harness.call_raw(
      "native_open_external", testing::signed_payload(other, "native_open_external", text));
  // The expected request id is empty although the text carries one: an answer to an unproven call
  // does not repeat it.
  testing::expect_failure(nlohmann::json::parse(answer.text), "INVALID_PROOF", "");
}

}  // namespace
}  // namespace pelliward
