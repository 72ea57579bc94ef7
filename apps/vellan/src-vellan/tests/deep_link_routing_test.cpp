// What an accepted deep link does to the running program: parked during the launch, then a
// navigation, or after a completed handshake an activation announced to the page; repeats
// within the replay window only bring the window forward.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>
#include <vellan/builder.hpp>

#include "activations/deliver.hpp"
#include "deep_link/deep_link_activation.hpp"
#include "deep_link/handle.hpp"
#include "program_test_support.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

using testing::kBootstrapUrl;
using testing::ProgramHarness;

// "%3F" and "%3D" keep the inner "?" and "=" inside the one path parameter, which decodes to
// "/chats?page=2".
constexpr std::string_view kChatsLink = "pelliward://open?path=%2Fchats%3Fpage%3D2";
constexpr std::string_view kTicketsLink = "pelliward://open?path=%2Ftickets";
constexpr std::string_view kLoginLink = "pelliward://auth/callback?code=abc";

// Each test starts with the bootstrap page in the main window and moves on from there by setting
// the launch clock, the page address or the handshake flag.
class DeepLinkRouting : public ::testing::Test {
 protected:
  DeepLinkRouting() { view = harness.app->add_window("main", std::string(kBootstrapUrl)); }

  void open(std::vector<std::string_view> texts) {
    // Every text must parse as a URL, even one that is expected to be refused, because the result
    // of parse_links is dereferenced directly.
    std::vector<std::string> owned(texts.begin(), texts.end());
    handle_deep_links(*harness.app, *harness.state, *parse_links(owned));
  }
  // From here on a link that arrives on the bootstrap page is routed at once instead of parked.
  void after_launch() { (void)harness.state->launch_started->set_once(uptime_now()); }

  std::optional<std::string> parked_target() {
    // The target is turned into text while the lock is held, so nothing refers to the slot after
    // it is released. An empty slot gives nullopt.
    const std::scoped_lock lock(harness.state->pending_launch->mutex);
    const auto& slot = harness.state->pending_launch->launch;
    return slot ? std::optional(platform::url::href(slot->target)) : std::nullopt;
  }
  template <class F>
  auto with_store(F f) {
    // The plain auto return type makes the result a copy, so a test can compare a set such as
    // reserved_ids after the lock is gone.
    const std::scoped_lock lock(harness.state->activations->mutex);
    return f(harness.state->activations->store);
  }
  std::vector<std::string> window_calls() { return harness.app->window("main")->calls(); }

  ProgramHarness harness;
  std::shared_ptr<vellan::headless::HeadlessWebView> view;
  // The id is derived from the decoded path alone, so it can be computed without opening the link.
  const std::string chats_id = deep_link_activation_id("/chats?page=2");
  const std::string tickets_id = deep_link_activation_id("/tickets");
};

TEST_F(DeepLinkRouting, DuringTheLaunchTheNewestLinkIsParkedAndHoldsTheOnlyReservation) {
  open({kChatsLink});
  EXPECT_EQ(parked_target(), "https://app.pelliward.com/chats?page=2");
  EXPECT_TRUE(with_store([&](auto& s) { return s.reserved_ids.contains(chats_id); }));

  open({kChatsLink});  // the same link again: refused at reservation, nothing changes
  EXPECT_EQ(parked_target(), "https://app.pelliward.com/chats?page=2");

  open({kTicketsLink});
  EXPECT_EQ(parked_target(), "https://app.pelliward.com/tickets");
  // Comparing the whole set shows that the chats id was released when the tickets link took its
  // place, not merely that the tickets id was added.
  EXPECT_EQ(with_store([](auto& s) { return s.reserved_ids; }),
            (std::unordered_set<std::string>{tickets_id}));

  open({kLoginLink});  // a parked login carries no activation and frees the reservation
  EXPECT_EQ(parked_target(), "https://app.pelliward.com/login?code=abc");
  EXPECT_TRUE(with_store([](auto& s) { return s.reserved_ids.empty(); }));

  // Parking alone neither navigates, nor touches the window, nor emits an event.
  EXPECT_TRUE(view->navigations().empty());
  EXPECT_TRUE(window_calls().empty());
  EXPECT_TRUE(harness.app->emitted().empty());

  // The bootstrap page takes it: the first link, released, is no repeat once the launch is over.
  EXPECT_EQ(harness.app->invoke(view, "navigate_to_app", nlohmann::json::object())->wait()->text,
            "null");
  EXPECT_EQ(view->navigations(),
            std::vector<std::string>{"https://app.pelliward.com/login?code=abc"});
  // Back on the bootstrap page, so that the launch clock and not a different page is the reason
  // why the next link is routed.
  view->set_url(std::string(kBootstrapUrl));
  after_launch();
  open({kChatsLink});
  EXPECT_EQ(view->navigations().back(), "https://app.pelliward.com/chats?page=2");
}

// Taking the parked link moves its id from reserved to remembered. Nothing becomes pending,
// because the navigation itself delivers the link.
TEST_F(DeepLinkRouting, ParkedOpenLinkIsTakenByNavigateToAppAndRemembered) {
  open({kChatsLink});
  EXPECT_EQ(harness.app->invoke(view, "navigate_to_app", nlohmann::json::object())->wait()->text,
            "null");
  EXPECT_EQ(view->navigations(),
            std::vector<std::string>{"https://app.pelliward.com/chats?page=2"});
  EXPECT_FALSE(parked_target());
  EXPECT_TRUE(with_store([&](auto& s) {
    return s.reserved_ids.empty() && s.remembered_ids.contains(chats_id) && s.pending.empty();
  }));
}

TEST_F(DeepLinkRouting, AfterTheLaunchWithoutHandshakeAnOpenLinkNavigatesOnce) {
  after_launch();
  open({"pelliward://open?path=%2Fapi", kChatsLink});  // the first is refused, the second used
  EXPECT_EQ(view->navigations(),
            std::vector<std::string>{"https://app.pelliward.com/chats?page=2"});
  // One pair of calls for the whole list, although two links were handed over.
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(with_store([&](auto& s) {
    return s.reserved_ids.empty() && s.remembered_ids.contains(chats_id) && s.pending.empty();
  }));

  open({kChatsLink});  // a repeat within the replay window only brings the window forward
  EXPECT_EQ(view->navigations().size(), 1U);
  // Each opening adds "show" and "set_focus", so the repeat brings the count from 2 to 4 while the
  // navigations stay at 1.
  EXPECT_EQ(window_calls().size(), 4U);
  EXPECT_FALSE(parked_target());
}

// The launch clock is deliberately not set here: links are parked only while the bootstrap page is
// showing.
TEST_F(DeepLinkRouting, ALinkOnAnotherPageIsRoutedEvenBeforeTheLaunchClockStarts) {
  view->set_url(std::string(testing::kAppPageUrl));
  open({kLoginLink});
  EXPECT_EQ(view->navigations(),
            std::vector<std::string>{"https://app.pelliward.com/login?code=abc"});
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_FALSE(parked_target());
}

TEST_F(DeepLinkRouting, AfterAHandshakeAnOpenLinkIsQueuedAndAnnouncedOnce) {
  view->set_url(std::string(testing::kAppPageUrl));
  harness.state->handshake_complete->store(true);
  open({kChatsLink});
  EXPECT_TRUE(view->navigations().empty());
  const auto emitted = harness.app->emitted();
  ASSERT_EQ(emitted.size(), 1U);
  EXPECT_EQ(emitted[0].event, "pelliward://activation");
  EXPECT_EQ(emitted[0].payload["activationId"], chats_id);
  EXPECT_EQ(emitted[0].payload["target"]["path"], "/chats?page=2");
  // The page is told in two ways, by the shell event that carries the activation and by a script
  // run in the view.
  EXPECT_EQ(view->scripts(), std::vector<std::string>{std::string(ACTIVATION_WAKE_SCRIPT)});
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(with_store([](auto& s) { return s.pending.size(); }), 1U);

  // The repeat is neither queued nor announced again, yet the window still comes forward.
  open({kChatsLink});
  EXPECT_EQ(harness.app->emitted().size(), 1U);
  EXPECT_EQ(with_store([](auto& s) { return s.pending.size(); }), 1U);
  EXPECT_EQ(window_calls().size(), 4U);
}

TEST_F(DeepLinkRouting, NothingHappensWithoutAMainWindowOrAnAcceptableLink) {
  after_launch();
  // The first link has the right form but a refused path, the second is a valid URL of another
  // scheme.
  open({"pelliward://open?path=%2Fapi", "https://app.pelliward.com/"});
  EXPECT_TRUE(view->navigations().empty());
  harness.app->remove_window("main");
  open({kChatsLink});
  EXPECT_TRUE(view->navigations().empty());
  // A link that found no window is not remembered, so it would not count as a repeat when opened
  // again.
  EXPECT_TRUE(with_store([](auto& s) { return s.remembered_ids.empty(); }));
}

TEST_F(DeepLinkRouting, TheEventPayloadMustBeAListOfUrls) {
  after_launch();
  for (const auto& payload :
       {vellan::EventPayload("pelliward://open?path=%2Fa"),
        vellan::EventPayload::array({std::string(kChatsLink), 7}),
        vellan::EventPayload::array({std::string(kChatsLink), "not a url"})}) {
    // One bad element drops the whole list, even with a good link in front of it. That differs
    // from a list whose elements all parse, where an unacceptable link is skipped and the next one
    // used.
    on_deep_link_event(*harness.app, *harness.state, payload);
  }
  EXPECT_TRUE(view->navigations().empty());
  // The same link navigates now, which also shows that the dropped lists left no reservation or
  // memory of it behind.
  on_deep_link_event(*harness.app, *harness.state,
                     vellan::EventPayload::array({std::string(kChatsLink)}));
  EXPECT_EQ(view->navigations().size(), 1U);
}

}  // namespace
}  // namespace pelliward
