// native_present_desktop_notification: dedupe, admission, preparation, and what the user's answer
// does, against the headless shell with a fake notification facility.

#include "notifications/desktop_notifications.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <platform/uuid.hpp>
#include <set>
#include <thread>
#include <vector>

#include "activations/activations.hpp"
#include "bridge/later_commands.hpp"
#include "bridge_requests.hpp"
#include "bridge_test_support.hpp"
#include "bus_fixture.hpp"
#include "fake_notifications.hpp"
#include "notify/freedesktop.hpp"

namespace pelliward {
namespace {

using testing::BridgeHarness;
using testing::FakeNotifications;
using testing::fresh_id;
using Json = nlohmann::json;
using Kind = vellan::NotificationResponse::Kind;

constexpr std::string_view kCommand = "native_present_desktop_notification";

Json request(const std::string& event, const std::string& workspace = "ws-1",
             std::optional<std::pair<std::string, std::string>> text = std::nullopt) {
  Json r = {{"requestId", fresh_id()}, {"eventId", event}, {"workspaceId", workspace}};
  if (text) {
    r["title"] = text->first;
    r["body"] = text->second;
  }
  return r;
}

// Waits (without a deadline of its own: CTest's time-out is the limit) until every notification
// thread counted in `guards` has ended.
void wait_until_idle(const NotificationGuards& guards, std::uint64_t in_flight = 0) {
  while (guards.in_flight.load() != in_flight) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits until `count` notifications are posted and waiting for their users.
void wait_until_waiting(NotificationGuards& guards, std::size_t count) {
  for (;;) {
    {
      std::lock_guard lock(guards.mutex);
      if (guards.waiting.size() == count) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits until the notification threads have let go of the program, which the test holds `own`
// times: a thread holds it to its very end, after it has given its slot back, and the program
// is then never destroyed on one of them while the test ends.
void wait_until_released(const BridgeHarness& harness, long own) {
  while (harness.app.use_count() > own) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Outcome {
  std::string status;
  std::string code;
  bool retryable = false;
};

Outcome outcome_of(const Json& envelope) {
  if (envelope.value("status", "") == "success") {
    EXPECT_TRUE(envelope.contains("value") && envelope["value"].is_null()) << envelope.dump();
    return {"success", "", false};
  }
  return {"failure", envelope["error"].value("code", ""),
          envelope["error"].value("retryable", false)};
}

// The object form's rules, beside the array cases of the installation readers' table.
TEST(PresentDesktopNotificationReader, ObjectForm) {
  const std::string id = fresh_id();
  const std::string head = R"({"requestId":")" + id + R"(","eventId":"evt_1","workspaceId":"ws-1")";
  const std::vector<std::pair<std::string, bool>> cases = {
      {head + "}", true},
      {head + R"(,"title":null,"body":null})", true},
      {head + R"(,"title":"T","body":"B"})", true},
      {head + R"(,"title":null,"body":"B"})", false},
      {head + R"(,"title":"T","body":null})", false},
      {head + R"(,"body":"B"})", false},
      {head + R"(,"title":7,"body":"B"})", false},
      {head + R"(,"extra":1})", false},
      {head + R"(,"eventId":"evt_2"})", false},
      {head + "} ", true},
      {head + "}x", false},
      {R"({"requestId":")" + id + R"(","workspaceId":"ws-1"})", false},
      {R"([")" + id + R"(","e","w",null,null,null])", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(read_present_desktop_notification_request(text).has_value(), accepted) << text;
  }
}

// The command body called directly, with guards and a clock of the test's own.
class NotificationGuardsTest : public ::testing::Test {
 protected:
  NotificationGuardsTest() {
    harness.app->set_notification_factory(fake.factory());
    harness.handshake_at(3);
  }
  ~NotificationGuardsTest() override {
    fake.answer_all(vellan::NotificationResponse{});
    wait_until_idle(guards);
    wait_until_released(harness, own_refs);
  }

  // The answer, once the command gives it (from the notification's thread once prepared).
  Outcome present(const Json& r) {
    const std::string text = r.dump();
    auto answered = std::make_shared<std::promise<NullCommandResult>>();
    auto answer = answered->get_future();
    native_present_desktop_notification(
        *harness.app,
        BridgeCall{std::string(testing::kAppPage),
                   testing::signed_payload(*harness.state->bridge_secret, kCommand, text)},
        *harness.state, NotificationGuardsInUse{&guards, clock.source()},
        [answered](const NullCommandResult& result) { answered->set_value(result); });
    const auto written = write_null_command_result(answer.get());
    EXPECT_TRUE(written.has_value());
    const Json envelope = Json::parse(*written);
    EXPECT_EQ(envelope["requestId"], r["requestId"]);
    return outcome_of(envelope);
  }

  BridgeHarness harness;
  const long own_refs = harness.app.use_count();
  FakeNotifications fake;
  NotificationGuards guards;
  testing::ManualClock clock;
};

TEST_F(NotificationGuardsTest, APairIsPostedOncePer600Seconds) {
  const Json first = request("evt-1", "ws-1", std::pair{"Nowa wiadomość", "Anna: cześć"});
  EXPECT_EQ(present(first).status, "success");
  ASSERT_EQ(fake.built().size(), 1U);
  const auto spec = fake.built()[0];
  EXPECT_EQ(spec.app_name, "Pelliward");
  EXPECT_EQ(spec.summary, "Nowa wiadomość");
  EXPECT_EQ(spec.body, "Anna: cześć");
  EXPECT_EQ(spec.icon, "pelliward");
  ASSERT_EQ(spec.actions.size(), 1U);
  EXPECT_EQ(spec.actions[0].id, "default");
  EXPECT_EQ(spec.actions[0].label, "Otwórz");

  // Same pair, new request ids: answered success, nothing posted; the instant is not renewed.
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(present(request("evt-1")).status, "success");
  EXPECT_EQ(fake.built().size(), 1U);
  // The same event of another workspace is another pair.
  EXPECT_EQ(present(request("evt-1", "ws-2")).status, "success");
  EXPECT_EQ(fake.built().size(), 2U);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(present(request("evt-1")).status, "success");
  EXPECT_EQ(fake.built().size(), 3U);
  // Without title and body: the defaults.
  EXPECT_EQ(fake.built()[2].summary, "New Pelliward notification");
  EXPECT_EQ(fake.built()[2].body, "Open Pelliward to view it");
}

// Sixteen notifications waiting for users who do not read them (a desktop that keeps them
// until read): the oldest gives way to a new one, withdrawn from the desktop, and the count
// stays at 16. An answer still frees a slot as it always did.
TEST_F(NotificationGuardsTest, WhenSixteenWaitTheOldestGivesWay) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(present(request("evt-" + std::to_string(i))).status, "success");
  }
  wait_until_waiting(guards, 16);
  EXPECT_EQ(present(request("evt-16")).status, "success");
  EXPECT_EQ(fake.withdrawn(), std::vector<std::size_t>{0});
  EXPECT_EQ(fake.built().size(), 17U);
  wait_until_waiting(guards, 16);  // the new one waits, on the thread of the first
  EXPECT_EQ(guards.in_flight.load(), 16U);
  EXPECT_EQ(present(request("evt-17")).status, "success");
  EXPECT_EQ(fake.withdrawn(), (std::vector<std::size_t>{0, 1}));

  wait_until_waiting(guards, 16);
  fake.answer(3, vellan::NotificationResponse{Kind::closed, {}});
  wait_until_idle(guards, 15);
  EXPECT_EQ(present(request("evt-18")).status, "success");
  EXPECT_EQ(fake.withdrawn(), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(fake.built().size(), 19U);
}

// While one of the sixteen is still being prepared, nothing gives way: the request is refused
// (retryable) as it always was.
TEST_F(NotificationGuardsTest, WhileOneIsPreparedARequestBeyondSixteenIsRefused) {
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(present(request("evt-" + std::to_string(i))).status, "success");
  }
  wait_until_waiting(guards, 15);
  fake.hold_builds(true);
  std::thread preparing([this] { EXPECT_EQ(present(request("evt-15")).status, "success"); });
  while (fake.held_builds() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Outcome full = present(request("evt-16"));
  EXPECT_EQ(full.status, "failure");
  EXPECT_EQ(full.code, "INTERNAL");
  EXPECT_TRUE(full.retryable);
  EXPECT_TRUE(fake.withdrawn().empty());
  fake.hold_builds(false);
  preparing.join();

  // The refused pair was not recorded: asked again once all sixteen wait, it is posted.
  wait_until_waiting(guards, 16);
  EXPECT_EQ(present(request("evt-16")).status, "success");
  EXPECT_EQ(fake.withdrawn(), std::vector<std::size_t>{0});
}

// A slot taken over for a notification whose preparation fails: the request is undone like any
// failed preparation, and the slot is free (its thread has ended).
TEST_F(NotificationGuardsTest, ATakenOverSlotIsFreedWhenThePreparationFails) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(present(request("evt-" + std::to_string(i))).status, "success");
  }
  wait_until_waiting(guards, 16);
  fake.fail_builds("no notification service");
  const Outcome failed = present(request("evt-16"));
  EXPECT_EQ(failed.code, "INTERNAL");
  EXPECT_TRUE(failed.retryable);
  EXPECT_EQ(fake.withdrawn(), std::vector<std::size_t>{0});
  wait_until_idle(guards, 15);

  fake.fail_builds(std::nullopt);
  EXPECT_EQ(present(request("evt-16")).status, "success");
  EXPECT_EQ(fake.withdrawn(), std::vector<std::size_t>{0});
  EXPECT_EQ(guards.in_flight.load(), 16U);
}

TEST_F(NotificationGuardsTest, AFailedPreparationIsUndone) {
  fake.fail_builds("no notification service");
  const Outcome failed = present(request("evt-1"));
  EXPECT_EQ(failed.code, "INTERNAL");
  EXPECT_TRUE(failed.retryable);
  EXPECT_EQ(guards.in_flight.load(), 0U);

  fake.fail_builds(std::nullopt);
  EXPECT_EQ(present(request("evt-1")).status, "success");
  EXPECT_EQ(fake.built().size(), 1U);
}

TEST_F(NotificationGuardsTest, AFullMapDropsItsEarliestEntry) {
  // 512 pairs, each a second apart, all answered at once so the count stays low.
  fake.answer_all(vellan::NotificationResponse{});
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(present(request("evt-" + std::to_string(i))).status, "success");
    wait_until_idle(guards);
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(present(request("evt-new")).status, "success");
  EXPECT_EQ(guards.presented.size(), 512U);
  // The earliest went, so it is posted again (and the second earliest goes in its turn).
  EXPECT_EQ(present(request("evt-0")).status, "success");
  EXPECT_EQ(present(request("evt-2")).status, "success");
  EXPECT_EQ(fake.built().size(), 514U);
}

// Through the real notification facility and a stand-in server that keeps every notification
// and never answers, as desktops that keep notifications until they are read.
class OnABusThatNeverAnswers : public NotificationGuardsTest {
 protected:
  OnABusThatNeverAnswers() {
    // Prepared on the notification's own thread: which thread that is, by request, is recorded.
    harness.app->set_notification_factory(
        [this, address = bus.address()](const vellan::NotificationSpec& spec) {
          {
            std::lock_guard lock(mutex);
            preparing_threads.push_back(gettid());
          }
          return vellan::notify::build_freedesktop_notification(
              spec, "pelliward", address, vellan::notify::testing::kLimitBeyondAnyTest);
        });
  }

  // Ending the bus ends every delivery and, with them, their threads.
  ~OnABusThatNeverAnswers() override {
    bus.stop();
    wait_until_idle(guards);
  }

  // The server's events up to its next Notify, as (event, id) pairs.
  std::vector<std::pair<std::string, int>> events_up_to_next_notify() {
    std::vector<std::pair<std::string, int>> events;
    do {
      const auto event = server.next_event();
      events.emplace_back(event.value("event", ""), event.value("id", 0));
    } while (events.back().first != "notify" && events.back().first != "eof");
    return events;
  }

  vellan::notify::testing::PrivateBus bus;
  vellan::notify::testing::FakeServer server{bus.address()};
  std::mutex mutex;
  std::vector<pid_t> preparing_threads;  // by request, under `mutex`
};

// Each request comes once the one before it is on the desktop. From the seventeenth on, the
// oldest notification leaves the desktop to make room, and the new one is prepared on its
// thread: forty notifications, sixteen threads.
TEST_F(OnABusThatNeverAnswers, NewNotificationsKeepComingAndOldOnesLeave) {
  constexpr int kRequests = 40;
  constexpr int kSlots = 16;
  std::vector<std::pair<std::string, int>> events;
  std::vector<std::pair<std::string, int>> expected;
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(present(request("evt-" + std::to_string(i))).status, "success") << i;
    const auto heard = events_up_to_next_notify();
    events.insert(events.end(), heard.begin(), heard.end());
    // The server numbers its notifications from 1 in the order they are posted.
    if (i >= kSlots) {
      expected.emplace_back("close", i - kSlots + 1);
    }
    expected.emplace_back("notify", i + 1);
  }
  EXPECT_EQ(events, expected);
  EXPECT_EQ(guards.in_flight.load(), static_cast<std::uint64_t>(kSlots));
  std::lock_guard lock(mutex);
  ASSERT_EQ(preparing_threads.size(), static_cast<std::size_t>(kRequests));
  const std::vector<pid_t> first(preparing_threads.begin(), preparing_threads.begin() + kSlots);
  EXPECT_EQ(std::set<pid_t>(first.begin(), first.end()).size(), static_cast<std::size_t>(kSlots));
  for (int i = kSlots; i < kRequests; ++i) {
    EXPECT_EQ(preparing_threads[static_cast<std::size_t>(i)],
              preparing_threads[static_cast<std::size_t>(i - kSlots)])
        << "request " << i << " was not prepared on the thread of the one it replaced";
  }
}

// A notification server that takes every call and answers none, with a step limit far beyond
// the test's length: only the end of the bus releases the preparations waiting on it. Nothing
// else waits with them: the other task commands, sent after them, answer while every admitted
// preparation is still held, and the requests beyond the sixteen admitted are refused at once.
TEST(NotificationPreparation, AHungServerHoldsNoOtherCommandUp) {
  vellan::notify::testing::PrivateBus bus;
  vellan::notify::testing::FakeServer server(bus.address(), {"--silent", "GetCapabilities"});
  BridgeHarness harness;
  const long own_refs = harness.app.use_count();
  harness.app->set_notification_factory(
      [address = bus.address()](const vellan::NotificationSpec& spec) {
        return vellan::notify::build_freedesktop_notification(
            spec, "pelliward", address, vellan::notify::testing::kLimitBeyondAnyTest);
      });
  harness.handshake_at(3);
  auto& guards = process_notification_guards();
  wait_until_idle(guards);
  const auto send = [&harness](std::string_view command, const Json& r) {
    return harness.app->invoke(
        harness.main, std::string(command),
        testing::signed_payload(*harness.state->bridge_secret, command, r.dump()));
  };
  constexpr std::size_t kRequests = 24;
  constexpr auto kAdmitted = static_cast<std::ptrdiff_t>(MAX_NOTIFICATIONS_IN_FLIGHT);
  const std::string batch = fresh_id();
  std::vector<std::shared_ptr<vellan::headless::PendingAnswer>> presented;
  for (std::size_t i = 0; i < kRequests; ++i) {
    presented.push_back(send(kCommand, request("evt-" + std::to_string(i), batch)));
  }
  for (const char* other :
       {"native_revoke_installation", "native_exchange_installation",
        "native_revoke_stored_installation", "native_prepare_remote_notifications"}) {
    SCOPED_TRACE(other);
    const std::string id = fresh_id();
    const auto answer = send(other, testing::valid_request(other, id))->wait();
    ASSERT_TRUE(answer.has_value()) << "not answered while the preparations were held";
    testing::expect_failure(Json::parse(answer->text), "UNSUPPORTED", id);
  }

  // Sixteen preparations wait on the server; the other eight requests were refused, retryable.
  for (std::ptrdiff_t held = 0; held < kAdmitted;) {
    const auto event = server.next_event();
    ASSERT_EQ(event.value("event", ""), "unanswered") << event.dump();
    held += event.value("method", "") == "GetCapabilities" ? 1 : 0;
  }
  const auto answered = [&presented] {
    return std::count_if(presented.begin(), presented.end(),
                         [](const auto& pending) { return pending->get().has_value(); });
  };
  constexpr auto kRefused = static_cast<std::ptrdiff_t>(kRequests) - kAdmitted;
  while (answered() < kRefused) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(answered(), kRefused);
  for (const auto& pending : presented) {
    if (const auto answer = pending->get()) {
      const Outcome refused = outcome_of(Json::parse(answer->text));
      EXPECT_EQ(refused.code, "INTERNAL");
      EXPECT_TRUE(refused.retryable);
    }
  }

  // The bus ends: every held preparation fails, is undone and answers retryable.
  bus.stop();
  for (const auto& pending : presented) {
    const auto answer = pending->wait();
    ASSERT_TRUE(answer.has_value());
    const Outcome failed = outcome_of(Json::parse(answer->text));
    EXPECT_EQ(failed.code, "INTERNAL");
    EXPECT_TRUE(failed.retryable);
  }
  wait_until_idle(guards);
  wait_until_released(harness, own_refs);
}

// What the user's answer does, through the dispatcher and the process-wide guards.
struct AnswerCase {
  const char* name;
  testing::Delivery delivery;
  bool activates;
};

TEST(NotificationAnswers, OnlyAClickOrOpenActivates) {
  const std::vector<AnswerCase> cases = {
      {"click", vellan::NotificationResponse{Kind::clicked, {}}, true},
      {"action open", vellan::NotificationResponse{Kind::action, "open"}, true},
      {"action default", vellan::NotificationResponse{Kind::action, "default"}, true},
      {"reply open", vellan::NotificationResponse{Kind::reply, "open"}, true},
      {"action Open", vellan::NotificationResponse{Kind::action, "Open"}, false},
      {"action other", vellan::NotificationResponse{Kind::action, "archive"}, false},
      {"close button", vellan::NotificationResponse{Kind::closed, {}}, false},
      {"no response", vellan::NotificationResponse{Kind::none, {}}, false},
      {"facility failure", std::unexpected(std::string("server left")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness harness;
    const long own_refs = harness.app.use_count();
    FakeNotifications fake;
    harness.app->set_notification_factory(fake.factory());
    harness.handshake_at(3);
    const std::string event = "evt-" + fresh_id();
    const auto envelope = harness.envelope(kCommand, request(event, "ws-9").dump());
    ASSERT_EQ(envelope["status"], "success") << envelope.dump();
    ASSERT_EQ(fake.built().size(), 1U);
    // A click counts also after the page lost its handshake (a reload).
    harness.state->handshake_complete->store(false);
    fake.answer(0, c.delivery);
    wait_until_idle(process_notification_guards());
    wait_until_released(harness, own_refs);

    std::vector<ActivationEnvelope> pending;
    {
      std::lock_guard lock(harness.state->activations->mutex);
      pending = drain_activations(harness.state->activations->store, {});
    }
    const auto events = harness.app->emitted();
    const auto calls = harness.app->window("main")->calls();
    if (!c.activates) {
      EXPECT_TRUE(pending.empty());
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(pending.size(), 1U);
    const auto& activation = pending[0];
    EXPECT_EQ(activation.kind, ActivationKind::kNotification);
    const auto id = platform::uuid::parse(activation.activation_id);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->version(), 4U);
    EXPECT_EQ(platform::uuid::to_string(*id), activation.activation_id);
    const auto* target = std::get_if<NotificationTarget>(&activation.target);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->event_id, event);
    EXPECT_EQ(target->workspace_id, "ws-9");
    EXPECT_FALSE(target->chat_id.has_value());
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, "pelliward://activation");
    EXPECT_EQ(events[0].payload["activationId"], activation.activation_id);
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "set_focus"}));
  }
}

// Many pages' worth of requests at once against the admission limit, through the dispatcher.
TEST(NotificationAdmission, ConcurrentRequestsNeverExceedTheLimit) {
  BridgeHarness harness;
  const long own_refs = harness.app.use_count();
  FakeNotifications fake;
  harness.app->set_notification_factory(fake.factory());
  harness.handshake_at(3);
  auto& guards = process_notification_guards();
  wait_until_idle(guards);

  constexpr int kRequests = 40;
  std::vector<std::thread> senders;
  std::vector<Outcome> outcomes(kRequests);
  const std::string batch = fresh_id();
  for (int i = 0; i < kRequests; ++i) {
    senders.emplace_back([&, i] {
      const Json r = request("evt-" + std::to_string(i), batch);
      const auto answer =
          harness.app
              ->invoke(harness.main, std::string(kCommand),
                       testing::signed_payload(*harness.state->bridge_secret, kCommand, r.dump()))
              ->wait();
      if (answer) {
        outcomes[static_cast<std::size_t>(i)] = outcome_of(Json::parse(answer->text));
      }
    });
  }
  for (auto& sender : senders) {
    sender.join();
  }
  int posted = 0;
  int refused = 0;
  for (const auto& o : outcomes) {
    posted += o.status == "success" ? 1 : 0;
    refused += (o.code == "INTERNAL" && o.retryable) ? 1 : 0;
  }
  // Beyond the first sixteen, a request is refused while some of the sixteen are still being
  // prepared, and takes the oldest one's slot once all of them wait.
  EXPECT_EQ(posted + refused, kRequests);
  EXPECT_GE(posted, 16);
  EXPECT_EQ(fake.built().size(), static_cast<std::size_t>(posted));
  EXPECT_EQ(fake.withdrawn().size(), static_cast<std::size_t>(posted - 16));
  wait_until_waiting(guards, 16);
  EXPECT_EQ(guards.in_flight.load(), 16U);
  fake.answer_all(vellan::NotificationResponse{Kind::closed, {}});
  wait_until_idle(guards);
  wait_until_released(harness, own_refs);
}

}  // namespace
}  // namespace pelliward
