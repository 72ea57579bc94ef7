// The bootstrap page's three local commands: who may call them, the launch clock, where
// navigate_to_app goes with an empty or a parked launch, and the launch overlay it hands on.

#include "local_commands/local_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <platform/url.hpp>
#include <string>

#include "activations/activations.hpp"
#include "bridge/dispatcher.hpp"
#include "context/page_scripts.hpp"
#include "program_test_support.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

using namespace std::chrono_literals;
using testing::DirectCall;
using testing::kAppPageUrl;
using testing::kBootstrapUrl;
using testing::ProgramHarness;
using vellan::Answer;

// Building whole answers lets the tests compare kind and text in one step, so a right text with
// the wrong kind still fails.
Answer resolved(std::string text) {
  return Answer{Answer::Kind::resolved, std::move(text)};
}
Answer rejected(std::string text) {
  return Answer{Answer::Kind::rejected, std::move(text)};
}

TEST(LaunchRemaining, CountsDownFromTheFirstCallInWholeMilliseconds) {
  const auto start = std::chrono::steady_clock::now();
  // The budget is 1500 ms and what is left is rounded down: after 400 us, 1499.6 ms remain and
  // 1499 is reported. It stops at 0 once the time is over, and a negative elapsed time does not
  // raise it above 1500.
  const struct {
    std::chrono::steady_clock::duration elapsed;
    std::uint64_t remaining;
  } cases[] = {
      {0ms, 1500}, {400ms, 1100}, {400us, 1499}, {1499ms, 1},
      {1500ms, 0}, {1501ms, 0},   {2s, 0},       {-5ms, 1500},  // a clock read out of order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_remaining_ms(start, start + c.elapsed), c.remaining)
        << std::chrono::duration_cast<std::chrono::microseconds>(c.elapsed).count() << " us";
  }
}

TEST(GetRuntimeInfo, FirstCallStartsTheLaunchClockAndLaterCallsCountDown) {
  ProgramHarness harness;
  const auto view = harness.app->add_window("main", std::string(kBootstrapUrl));
  const vellan::CallingWindow window{harness.app->find_window("main"), view};
  auto now = std::chrono::steady_clock::now();
  // The clock reads `now` by reference, so the test moves time by assigning to it and needs no
  // sleep.
  const MonotonicClock clock = [&now] { return now; };
  DirectCall call(harness.app);
  auto info = [&] {
    return call(window, [&](vellan::Invoke& invoke) {
      get_runtime_info(invoke, window, *harness.state, clock);
    });
  };

  // The whole text is compared, which fixes the member order. The first call also starts the
  // clock, so it reports the full 1500 ms.
  EXPECT_EQ(info(), resolved(R"({"platform":"linux","appVersion":"0.1.8","bridgeVersion":2,)"
                             R"("appUrl":"https://app.pelliward.com",)"
                             R"("authCallbackUrl":"pelliward://auth/callback","debug":false,)"
                             R"("launchRemainingMs":1500,"updaterEnabled":false,)"
                             R"("iosAppOnMac":false})"));
  const auto first = now;
  now = first + 400ms;
  EXPECT_EQ(nlohmann::json::parse(info().text)["launchRemainingMs"], 1100);
  now = first + 2s;
  EXPECT_EQ(nlohmann::json::parse(info().text)["launchRemainingMs"], 0);
  // Still the time of the first call. If later calls restarted the clock, the page would see 1500
  // again and again.
  EXPECT_EQ(harness.state->launch_started->get(), first);
}

TEST(LocalCommands, OnlyTheBootstrapPageMayCallThem) {
  const struct {
    const char* command;
    const char* url_unavailable;
    const char* other_origin;
  } cases[] = {
      {"get_runtime_info", "The current application URL is unavailable.",
       "Runtime information is unavailable for this origin."},
      {"navigate_to_app", "The bootstrap URL is unavailable.",
       "Only the bundled bootstrap can open Pelliward."},
      {"restart_after_update", "The bootstrap URL is unavailable.",
       "Only the bundled bootstrap can restart Pelliward."},
  };
  // A fresh harness for each command, so that the checks at the end of the loop speak for that
  // command alone.
  for (const auto& c : cases) {
    ProgramHarness harness;
    const auto view = harness.app->add_window("main", std::string(kAppPageUrl));
    const vellan::CallingWindow window{harness.app->find_window("main"), view};
    DirectCall call(harness.app);
    auto body = [&](vellan::Invoke& invoke) {
      const std::string_view name = c.command;
      if (name == "get_runtime_info") {
        get_runtime_info(invoke, window, *harness.state);
      } else if (name == "navigate_to_app") {
        navigate_to_app(invoke, window, *harness.state);
      } else {
        restart_after_update(invoke, window);
      }
    };
    // The app's own page is refused as well: these commands belong to the bootstrap page, not to
    // the site it opens.
    EXPECT_EQ(call(window, body), rejected(c.other_origin)) << c.command;
    // A name any local process can serve is not the bootstrap page's origin.
    view->set_url(std::string("http://vellan.localhost:8080/index.html"));
    EXPECT_EQ(call(window, body), rejected(c.other_origin)) << c.command;
    view->set_url(std::unexpected(std::string("no document yet")));
    // An unknown URL gets a message of its own, and the web view's error text is not passed on.
    EXPECT_EQ(call(window, body), rejected(c.url_unavailable)) << c.command;
    // Text that is no URL is on no origin.
    view->set_url(std::string("vellan:"));
    EXPECT_EQ(call(window, body), rejected(c.other_origin)) << c.command;

    // A refusal must come before any effect: the launch clock has not started, nothing was
    // navigated and nothing restarted. A clock started by a refused page would shorten the launch
    // time of the real one.
    EXPECT_FALSE(harness.state->launch_started->get().has_value()) << c.command;
    EXPECT_TRUE(view->navigations().empty()) << c.command;
    EXPECT_EQ(harness.app->restart_count(), 0);
  }
}

TEST(LocalCommands, BootstrapPageReachesThemThroughTheShell) {
  ProgramHarness harness;
  const auto view = harness.app->add_window("main", std::string(kBootstrapUrl));
  // Goes through the shell by command name, unlike the direct calls above, so it also shows that
  // the commands are registered.
  auto call = [&](const char* command) {
    return harness.app->invoke(view, command, nlohmann::json::object())->wait().value();
  };
  EXPECT_EQ(call("get_runtime_info").kind, Answer::Kind::resolved);
  // Before setup has registered the updater's state, nothing can restart into an update.
  EXPECT_EQ(call("restart_after_update"), rejected("Updates are not available in this build."));
  EXPECT_EQ(harness.app->restart_count(), 0);
  EXPECT_EQ(call("navigate_to_app"), resolved("null"));
  // The root is loaded with its trailing slash, although get_runtime_info reports the app URL
  // without one.
  EXPECT_EQ(view->navigations(), std::vector<std::string>{"https://app.pelliward.com/"});
}

class NavigateToApp : public ::testing::Test {
 protected:
  NavigateToApp() {
    view = harness.app->add_window("main", std::string(kBootstrapUrl));
    // Keeps the view on the bootstrap page. Some tests navigate twice, and the second call would
    // be refused if the view had moved to the app.
    view->set_follow_navigations(false);
  }

  Answer navigate() {
    return harness.app->invoke(view, "navigate_to_app", nlohmann::json::object())->wait().value();
  }

  // Puts a launch straight into the slot, replacing one that is already there. The activation
  // always points at /chats/42, whatever the target, so callers that pass an id use that path in
  // the target too.
  void park(std::string_view target, std::optional<std::string> activation_id = std::nullopt) {
    PendingLaunch launch{platform::url::parse(target).value(), std::nullopt};
    if (activation_id) {
      launch.activation =
          ActivationEnvelope{*activation_id, ActivationKind::kDeepLink, 0, PathTarget{"/chats/42"}};
    }
    // Held only for the assignment, so the slot is free again when the command needs it.
    std::scoped_lock lock(harness.state->pending_launch->mutex);
    harness.state->pending_launch->launch = std::move(launch);
  }

  bool slot_empty() {
    std::scoped_lock lock(harness.state->pending_launch->mutex);
    return !harness.state->pending_launch->launch.has_value();
  }

  ProgramHarness harness;
  std::shared_ptr<vellan::headless::HeadlessWebView> view;
};

TEST_F(NavigateToApp, EmptySlotLoadsTheAppRootEveryTime) {
  EXPECT_EQ(navigate(), resolved("null"));
  EXPECT_EQ(navigate(), resolved("null"));
  EXPECT_EQ(view->navigations(),
            (std::vector<std::string>{"https://app.pelliward.com/", "https://app.pelliward.com/"}));
}

// The first call takes the login and the second finds the slot empty and loads the root, so a
// one-time code is not sent twice. The %20 in the query must arrive unchanged.
TEST_F(NavigateToApp, ParkedLoginIsLoadedOnceThenTheSlotIsEmpty) {
  park("https://app.pelliward.com/login?code=a%20b&state=x");
  EXPECT_EQ(navigate(), resolved("null"));
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(navigate(), resolved("null"));
  EXPECT_EQ(view->navigations(),
            (std::vector<std::string>{"https://app.pelliward.com/login?code=a%20b&state=x",
                                      "https://app.pelliward.com/"}));
}

TEST_F(NavigateToApp, ParkedOpenLinkConsumesItsReservation) {
  const std::string id = "0b6f1f43-3c7e-4d7a-9a52-0f3f0a1c2b3d";
  {
    // The block ends the lock before navigate(), because the command works on the same store.
    std::scoped_lock lock(harness.state->activations->mutex);
    harness.state->activations->store.reserved_ids.insert(id);
  }
  park("https://app.pelliward.com/chats/42", id);
  EXPECT_EQ(navigate(), resolved("null"));
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(view->navigations(), std::vector<std::string>{"https://app.pelliward.com/chats/42"});
  std::scoped_lock lock(harness.state->activations->mutex);
  const ActivationStore& store = harness.state->activations->store;
  // Consuming the reservation moves the id from reserved to remembered. Nothing is left pending,
  // so the page that was just opened at the link is not handed the same activation again.
  EXPECT_FALSE(store.reserved_ids.contains(id));
  EXPECT_TRUE(store.remembered_ids.contains(id));
  EXPECT_TRUE(store.pending.empty());
}

// The id was not reserved beforehand, so the command fails, and the launch stays in the slot
// instead of being lost.
TEST_F(NavigateToApp, UnreservedActivationFailsAndKeepsTheParkedLaunch) {
  park("https://app.pelliward.com/chats/42", "0b6f1f43-3c7e-4d7a-9a52-0f3f0a1c2b3d");
  EXPECT_EQ(navigate(), rejected("Navigation to Pelliward failed."));
  EXPECT_FALSE(slot_empty());
}

// Wall-clock time, since the overlay's deadline is a Unix time, while the launch clock itself is a
// steady clock.
std::uint64_t unix_now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The deadline filled into a launch overlay script.
std::optional<std::uint64_t> deadline_in(const std::string& overlay) {
  constexpr std::string_view kDeadline = "var launchDeadlineUnixMs = ";
  const auto at = overlay.find(kDeadline);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  // stoull stops at the first character that is not a digit, so the rest of the script does no
  // harm. It throws if no digit follows the marker.
  return std::stoull(overlay.substr(at + kDeadline.size()));
}

// Through the main window setup builds, so that the overlay's place is the one setup gave it.
class NavigateToAppOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag outlives a single test, so it is cleared before and after each one. Otherwise setup
    // could find it already set by another test.
    TRAY_CREATED.store(false);
    ASSERT_TRUE(harness.app->run_setup().has_value());
    view = std::dynamic_pointer_cast<vellan::headless::HeadlessWebView>(
        harness.app->find_webview("main"));
    ASSERT_NE(view, nullptr);
    // The command accepts only the bootstrap page, so the view is put there and kept there for all
    // the cases.
    view->set_url(std::string(kBootstrapUrl));
    view->set_follow_navigations(false);
  }
  void TearDown() override { TRAY_CREATED.store(false); }

  ProgramHarness harness;
  std::shared_ptr<vellan::headless::HeadlessWebView> view;
};

TEST_F(NavigateToAppOverlay, NextDocumentGetsTheLaunchTimeLeftAsAWallClockDeadline) {
  // What remains is 1500 minus the time since the start: 400 leaves 1100 and 1499 leaves 1. A
  // parked target must not change the result.
  const struct {
    const char* name;
    std::optional<std::chrono::milliseconds> since_start;  // nullopt: the clock never started
    const char* parked;                                    // a parked launch target, or null
    std::uint64_t remaining;                               // 0: the overlay stays as built
  } cases[] = {
      {"400 ms into the launch", 400ms, nullptr, 1100},
      {"to a parked login", 400ms, "https://app.pelliward.com/login?code=1", 1100},
      {"at the start", 0ms, nullptr, 1500},
      {"1 ms left", 1499ms, nullptr, 1},
      {"launch time over", 1500ms, nullptr, 0},
      {"launch clock never started", std::nullopt, nullptr, 0},
  };
  // Kept as the reference: each case restores these scripts and then compares against them. As
  // built, the overlay holds deadline 0.
  const std::vector<vellan::InitScript> built = view->init_scripts();
  ASSERT_EQ(built.size(), 2U);
  ASSERT_EQ(deadline_in(built[kLaunchOverlayScriptIndex].source), 0U);
  const auto start = std::chrono::steady_clock::now();
  const vellan::CallingWindow window{harness.app->find_window("main"), view};
  DirectCall call(harness.app);

  for (const auto& c : cases) {
    // Each case on a fresh launch state, the window as setup built it.
    auto state = std::make_shared<AppState>(*harness.state);
    // Copying AppState copies its shared pointers, so without new objects the cases would share
    // one launch clock and one parked launch with the harness.
    state->launch_started = std::make_shared<LaunchStarted>();
    state->pending_launch = std::make_shared<SharedPendingLaunch>();
    // Skipped in the last case, which leaves the clock unset. That must count as no time left, not
    // as a full 1500 ms.
    if (c.since_start) {
      state->launch_started->set_once(start);
    }
    if (c.parked != nullptr) {
      state->pending_launch->launch = PendingLaunch{platform::url::parse(c.parked).value(), {}};
    }
    view->set_init_scripts(built);
    // Time is fixed for each case, so a slow run cannot change what remains.
    const MonotonicClock clock = [&] { return start + c.since_start.value_or(0ms); };
    const std::size_t navigations_before = view->navigation_init_scripts().size();

    // The command adds what remains to the wall clock at some moment during the call. Reading the
    // clock before and after encloses that moment: with 1100 ms left, the deadline lies between
    // before + 1100 and after + 1100.
    const std::uint64_t before = unix_now_ms();
    EXPECT_EQ(call(window,
                   [&](vellan::Invoke& invoke) { navigate_to_app(invoke, window, *state, clock); }),
              resolved("null"))
        << c.name;
    const std::uint64_t after = unix_now_ms();

    // What the navigated document runs: the scripts in force when navigate was asked for.
    const auto loaded = view->navigation_init_scripts();
    // Exactly one navigation for each case, so back() belongs to this case and not to an earlier
    // one.
    ASSERT_EQ(loaded.size(), navigations_before + 1) << c.name;
    const std::vector<vellan::InitScript>& scripts = loaded.back();
    ASSERT_EQ(scripts.size(), 2U) << c.name;
    EXPECT_EQ(scripts[kBridgeScriptIndex], built[kBridgeScriptIndex]) << c.name;
    // With no time left the overlay is not replaced, so it must equal the built script and there
    // is no deadline to check.
    if (c.remaining == 0) {
      EXPECT_EQ(scripts[kLaunchOverlayScriptIndex], built[kLaunchOverlayScriptIndex]) << c.name;
      continue;
    }
    const auto deadline = deadline_in(scripts[kLaunchOverlayScriptIndex].source);
    ASSERT_TRUE(deadline.has_value()) << c.name;
    EXPECT_GE(*deadline, before + c.remaining) << c.name;
    EXPECT_LE(*deadline, after + c.remaining) << c.name;
    // Filling the template with the deadline just read must give the same script, so nothing but
    // the deadline may differ.
    EXPECT_EQ(scripts[kLaunchOverlayScriptIndex],
              (vellan::InitScript{fill_launch_overlay_template(LAUNCH_OVERLAY_TEMPLATE, *deadline),
                                  true}))
        << c.name;
  }
}

// A web view that refuses every navigation.
class RefusingWebView final : public vellan::WebView {
 public:
  std::string label() const override { return "main"; }
  std::shared_ptr<vellan::Window> window() const override { return nullptr; }
  // Reports the bootstrap page, because the command would otherwise be rejected for its origin and
  // never reach navigate().
  std::expected<std::string, std::string> current_url() const override {
    return std::string(kBootstrapUrl);
  }
  std::expected<void, std::string> navigate(std::string) override {
    return std::unexpected(std::string("refused"));
  }
  // The remaining calls succeed, which leaves the refused navigation as the only cause of failure.
  std::expected<void, std::string> evaluate_script(std::string) override { return {}; }
  std::expected<void, std::string> set_background_color(vellan::Rgba) override { return {}; }
  std::expected<void, std::string> replace_init_script(std::size_t, vellan::InitScript) override {
    return {};
  }
};

TEST_F(NavigateToApp, RefusedNavigationNeverLosesTheParkedTarget) {
  const vellan::CallingWindow refusing{nullptr, std::make_shared<RefusingWebView>()};
  DirectCall call(harness.app);
  auto body = [&](vellan::Invoke& invoke) { navigate_to_app(invoke, refusing, *harness.state); };
  const std::string id = "0b6f1f43-3c7e-4d7a-9a52-0f3f0a1c2b3d";
  {
    // Reserved in advance, since an unreserved id gives the same error message and would hide what
    // the last case is meant to show.
    std::scoped_lock lock(harness.state->activations->mutex);
    harness.state->activations->store.reserved_ids.insert(id);
  }
  // Three rounds: an empty slot, a parked login, and a parked link with an activation. The last
  // park() replaces the login, which is still in the slot.
  EXPECT_EQ(call(refusing, body), rejected("Navigation to Pelliward failed."));
  park("https://app.pelliward.com/login?code=1");
  EXPECT_EQ(call(refusing, body), rejected("Navigation to Pelliward failed."));
  EXPECT_FALSE(slot_empty());
  park("https://app.pelliward.com/chats/42", id);
  EXPECT_EQ(call(refusing, body), rejected("Navigation to Pelliward failed."));
  EXPECT_FALSE(slot_empty());
  std::scoped_lock lock(harness.state->activations->mutex);
  // The reservation survives together with the parked launch. Were it consumed here, the next
  // attempt would fail as an unreserved activation.
  EXPECT_TRUE(harness.state->activations->store.reserved_ids.contains(id));
}

}  // namespace
}  // namespace pelliward
