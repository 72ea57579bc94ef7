// Request ids are remembered for 600 s or until 64 newer ids push them out.

#include "bridge/replay_cache.hpp"

#include <gtest/gtest.h>

#include <platform/uuid.hpp>
#include <vector>

#include "bridge_requests.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

using std::chrono::seconds;

platform::uuid::Uuid id_number(std::uint8_t n) {
  platform::uuid::Uuid id;
  id.bytes[15] = n;
  id.bytes[6] = 0x40;
  return id;
}

TEST(ReplayCache, RemembersForTheTimeToLive) {
  testing::ManualClock clock;
  SharedReplayCache cache{ReplayCache(clock.source())};
  ASSERT_TRUE(check_replay(cache, id_number(1)));
  clock.advance(seconds(599));
  EXPECT_EQ(check_replay(cache, id_number(1)).error().code, NativeErrorCode::kReplayed);
  clock.advance(seconds(1));  // an age of exactly 600 s is forgotten
  EXPECT_TRUE(check_replay(cache, id_number(1)));
  // The refusal did not renew the first recording, and the new one counts from now.
  clock.advance(seconds(599));
  EXPECT_FALSE(check_replay(cache, id_number(1)));
}

TEST(ReplayCache, SixtyFourNewerIdsPushAnIdOut) {
  testing::ManualClock clock;
  SharedReplayCache cache{ReplayCache(clock.source())};
  ASSERT_TRUE(check_replay(cache, id_number(0)));
  for (std::uint8_t n = 1; n < 64; ++n) {
    ASSERT_TRUE(check_replay(cache, id_number(n)));
  }
  // 63 newer ids: still remembered.
  EXPECT_FALSE(check_replay(cache, id_number(0)));
  ASSERT_TRUE(check_replay(cache, id_number(64)));
  EXPECT_EQ(cache.cache.seen_ids.size(), REPLAY_CAPACITY);
  EXPECT_TRUE(check_replay(cache, id_number(0)));
  EXPECT_FALSE(check_replay(cache, id_number(64)));
  EXPECT_EQ(cache.cache.seen_order.size(), cache.cache.seen_ids.size());
}

TEST(ReplayCache, ThroughTheBridgeWithAnInjectedClock) {
  testing::BridgeHarness harness;
  const std::string id = testing::fresh_id();
  const std::string text = testing::valid_request("native_open_external", id).dump();
  EXPECT_EQ(harness.envelope("native_open_external", text)["status"], "success");
  harness.clock.advance(seconds(300));
  testing::expect_failure(harness.envelope("native_open_external", text), "REPLAYED", id);
  harness.clock.advance(seconds(300));
  EXPECT_EQ(harness.envelope("native_open_external", text)["status"], "success");
  EXPECT_EQ(harness.app->headless_opener().opened().size(), 2U);
}

}  // namespace
}  // namespace pelliward
