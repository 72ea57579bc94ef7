// Later launches handing over deep links on several threads while the page drains on others:
// every link's activation is either returned by a drain or still waiting, never lost or torn.
// Run under ThreadSanitizer with the unit tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge_test_support.hpp"
#include "deep_link/deep_link_activation.hpp"
#include "program_test_support.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

// Two launchers hand over 24 distinct links while two drainers collect them. A last drain after
// the joins picks up what still waits, and the union of all drained ids must equal the ids
// computed from the paths.
TEST(DeepLinkRace, LaterLaunchesRacingDrainsLoseNoActivation) {
  testing::ProgramHarness harness;
  ASSERT_TRUE(harness.app->run_setup().has_value());
  const auto view = harness.app->webview("main");
  // With the app page loaded and the handshake complete, links are queued as activations instead
  // of being parked or turned into navigations.
  view->set_url(std::string(testing::kAppPageUrl));
  (void)harness.state->launch_started->set_once(uptime_now());
  harness.state->handshake_complete->store(true);

  constexpr int kLaunchers = 2;
  constexpr int kLinksEach = 12;  // 24 stay within the 32 pending activations
  constexpr int kDrainers = 2;
  constexpr int kDrainsEach = 20;

  // Guards only the result set. The drains themselves run outside this lock, so they really
  // overlap.
  std::mutex seen_mutex;
  std::set<std::string> seen;
  auto drain = [&](std::vector<std::string> acknowledge) {
    const std::string request = nlohmann::json{
        {"requestId", testing::fresh_id()},
        {"acknowledgeActivationIds",
         acknowledge}}.dump();
    const auto answer = harness.app
                            ->invoke(view, "native_drain_activations",
                                     testing::signed_payload(*harness.state->bridge_secret,
                                                             "native_drain_activations", request))
                            ->wait();
    // ASSERT_* returns void and cannot be used in a lambda that returns ids, hence ADD_FAILURE and
    // an early return with an empty list.
    std::vector<std::string> ids;
    if (!answer) {
      ADD_FAILURE() << "drain not answered";
      return ids;
    }
    const auto envelope = nlohmann::json::parse(answer->text);
    EXPECT_EQ(envelope["status"], "success") << answer->text;
    for (const auto& activation : envelope["value"]) {
      ids.push_back(activation["activationId"].get<std::string>());
    }
    return ids;
  };

  std::vector<std::thread> threads;
  for (int l = 0; l < kLaunchers; ++l) {
    threads.emplace_back([&, l] {
      for (int i = 0; i < kLinksEach; ++i) {
        // Launcher 0 opens /chats/0 to /chats/11 and launcher 1 /chats/100 to /chats/111. No path
        // occurs twice, so no link is dropped as a repeat.
        harness.app->second_launch(
            {"pelliward", "pelliward://open?path=%2Fchats%2F" + std::to_string(l * 100 + i)}, "/");
      }
    });
  }
  for (int d = 0; d < kDrainers; ++d) {
    threads.emplace_back([&] {
      std::vector<std::string> acknowledge;
      for (int i = 0; i < kDrainsEach; ++i) {
        // Each round acknowledges what this thread received in the round before, starting with
        // nothing. Both drainers may receive the same id before it is acknowledged; the set
        // absorbs that.
        acknowledge = drain(acknowledge);
        const std::scoped_lock lock(seen_mutex);
        seen.insert(acknowledge.begin(), acknowledge.end());
      }
    });
  }
  // All launchers must have ended before the last drain, or a link could still arrive after it.
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& id : drain({})) {
    seen.insert(id);
  }

  std::set<std::string> expected;
  for (int l = 0; l < kLaunchers; ++l) {
    for (int i = 0; i < kLinksEach; ++i) {
      expected.insert(deep_link_activation_id("/chats/" + std::to_string(l * 100 + i)));
    }
  }
  // Equality fails on a missing id and also on one that no link could have produced.
  EXPECT_EQ(seen, expected);
  const auto emitted = harness.app->emitted();
  EXPECT_EQ(std::count_if(emitted.begin(), emitted.end(),
                          [](const auto& e) { return e.event == "pelliward://activation"; }),
            kLaunchers * kLinksEach);
}

}  // namespace
}  // namespace pelliward
