// The notification facility against a real bus: a private dbus-daemon and a stand-in server.
#include "notify/freedesktop.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "bus_fixture.hpp"
#include "notify/notification_bus.hpp"

namespace vellan::notify {
namespace {

using testing::FakeServer;
using testing::kLimitBeyondAnyTest;
using testing::PrivateBus;
using testing::SilentBus;
using testing::TemporaryDir;
using Kind = NotificationResponse::Kind;
using Delivery = std::expected<NotificationResponse, std::string>;
using Prepared = std::expected<std::unique_ptr<PreparedNotification>, std::string>;
using Clock = std::chrono::steady_clock;

NotificationSpec sample_spec() {
  return {"Pelliward", "Nowa wiadomość", "Anna: cześć", {{"default", "Otwórz"}}, "pelliward"};
}

// The sample notification prepared for the bus at `address`, where no step meets its limit.
Prepared prepare(const std::string& address) {
  return build_freedesktop_notification(sample_spec(), "pelliward", address, kLimitBeyondAnyTest);
}

// deliver() on a thread of its own, as the program calls it.
std::future<Delivery> deliver_async(std::unique_ptr<PreparedNotification> notification) {
  return std::async(std::launch::async,
                    [notification = std::move(notification)] { return notification->deliver(); });
}

// Delivers `notification` on a thread of its own and withdraws it once `server` reports an
// event (its Notify): that event and the delivery's result.
std::pair<nlohmann::json, Delivery> withdrawn_once_posted(
    std::unique_ptr<PreparedNotification> notification, FakeServer& server) {
  std::shared_ptr<PreparedNotification> waiting = std::move(notification);
  auto delivery = std::async(std::launch::async, [waiting] { return waiting->deliver(); });
  auto posted = server.next_event();
  waiting->withdraw();
  return {std::move(posted), delivery.get()};
}

// The lines of `path` that are events named `event`.
std::vector<nlohmann::json> events_in(const std::string& path, const std::string& event) {
  std::vector<nlohmann::json> found;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto parsed = nlohmann::json::parse(line);
    if (parsed.value("event", "") == event) {
      found.push_back(parsed);
    }
  }
  return found;
}

class NotificationFacilityTest : public ::testing::Test {
 protected:
  // deliver() on a thread of its own, as the program calls it.
  std::future<Delivery> start_delivery() {
    auto prepared = prepare(bus.address());
    if (!prepared) {
      ADD_FAILURE() << prepared.error();
      std::promise<Delivery> failed;
      failed.set_value(std::unexpected(prepared.error()));
      return failed.get_future();
    }
    return deliver_async(std::move(*prepared));
  }

  PrivateBus bus;
};

class WithServer : public NotificationFacilityTest {
 protected:
  FakeServer server{bus.address()};
};

struct AnswerCase {
  const char* name;
  const char* command;  // "%" stands for the notification's id
  Kind kind;
  const char* text;
};

std::string with_id(std::string command, std::uint64_t id) {
  command.replace(command.find('%'), 1, std::to_string(id));
  return command;
}

TEST_F(WithServer, PostsTheSpecAndMapsEachAnswerOfTheServer) {
  const AnswerCase cases[] = {
      {"click", "invoke % default", Kind::clicked, ""},
      {"action", "invoke % open", Kind::action, "open"},
      {"closed by the user", "close % 2", Kind::closed, ""},
      {"expired", "close % 1", Kind::none, ""},
      {"closed by a call", "close % 3", Kind::none, ""},
      {"undefined reason", "close % 4", Kind::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delivery = start_delivery();
    const auto posted = server.next_event();
    ASSERT_EQ(posted.value("event", ""), "notify") << posted.dump();
    EXPECT_EQ(posted["app_name"], "Pelliward");
    EXPECT_EQ(posted["app_icon"], "pelliward");
    EXPECT_EQ(posted["summary"], "Nowa wiadomość");
    EXPECT_EQ(posted["body"], "Anna: cześć");
    EXPECT_EQ(posted["actions"], nlohmann::json({"default", "Otwórz"}));
    EXPECT_EQ(posted["hints"]["desktop-entry"], "pelliward");
    const auto id = posted["id"].get<std::uint64_t>();
    // Answers about other notifications are not this one's.
    server.send(with_id("close % 2", id + 1000));
    server.send(with_id("invoke % default", id + 1001));
    server.send(with_id(c.command, id));
    const auto result = delivery.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, c.kind);
    EXPECT_EQ(result->text, c.text);
    // Nothing listens for it any more: after an action the notification is closed, since a
    // server may keep it on screen (dunst does); one the server closed is left alone.
    std::vector<nlohmann::json> expected;
    if (c.kind == Kind::clicked || c.kind == Kind::action) {
      expected.push_back({{"event", "close"}, {"id", id}});
    }
    server.send("ping");
    std::vector<nlohmann::json> closes;
    for (auto event = server.next_event(); event.value("event", "") != "pong";
         event = server.next_event()) {
      closes.push_back(event);
    }
    EXPECT_EQ(closes, expected);
  }
}

// Servers that find no icon by its name still show the program's: the installed file by its
// path, else the icon's pixels.
TEST_F(WithServer, SendsTheIconAsItsFileElseAsItsPixels) {
  const vellan::RgbaImage image{{255, 0, 0, 255, 0, 0, 255, 128}, 2, 1};
  struct Case {
    const char* name;
    std::string file;
    vellan::RgbaImage image;
    nlohmann::json image_path;  // null: no such hint
    nlohmann::json image_data;
  };
  const Case cases[] = {
      {"file and pixels", "/opt/pelliward/share/icons/pelliward.png", image,
       "/opt/pelliward/share/icons/pelliward.png", nullptr},
      {"pixels only", "", image, nullptr, {2, 1, 8, true, 8, 4, {255, 0, 0, 255, 0, 0, 255, 128}}},
      {"neither", "", {}, nullptr, nullptr},
      {"pixels that do not match their size", "", {{1, 2, 3}, 2, 1}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = sample_spec();
    spec.icon_file = c.file;
    spec.icon_image = c.image;
    auto prepared =
        build_freedesktop_notification(spec, "pelliward", bus.address(), kLimitBeyondAnyTest);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    auto delivery = deliver_async(std::move(*prepared));
    const auto posted = server.next_event();
    ASSERT_EQ(posted.value("event", ""), "notify") << posted.dump();
    const auto& hints = posted["hints"];
    EXPECT_EQ(hints.value("image-path", nlohmann::json()), c.image_path);
    EXPECT_EQ(hints.value("image-data", nlohmann::json()), c.image_data);
    EXPECT_EQ(posted["app_icon"], "pelliward");
    EXPECT_EQ(hints["desktop-entry"], "pelliward");
    server.send(with_id("close % 2", posted["id"].get<std::uint64_t>()));
    const auto result = delivery.get();
    ASSERT_TRUE(result.has_value()) << result.error();
  }
}

TEST_F(WithServer, HearsAnAnswerSentBeforeNotifyReplies) {
  server.send("early default");
  auto delivery = start_delivery();
  const auto result = delivery.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->kind, Kind::clicked);
}

// A notification that gives up its slot leaves the desktop: nothing will listen for its click.
TEST_F(WithServer, AWithdrawnNotificationIsClosedOrNeverPosted) {
  auto prepared = prepare(bus.address());
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const auto [posted, result] = withdrawn_once_posted(std::move(*prepared), server);
  ASSERT_EQ(posted.value("event", ""), "notify") << posted.dump();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->kind, Kind::none);
  const auto closed = server.next_event();
  EXPECT_EQ(closed.value("event", ""), "close") << closed.dump();
  EXPECT_EQ(closed["id"], posted["id"]);

  // Withdrawn before its delivery began: never posted.
  auto early = prepare(bus.address());
  ASSERT_TRUE(early.has_value()) << early.error();
  (*early)->withdraw();
  const auto never = (*early)->deliver();
  ASSERT_TRUE(never.has_value()) << never.error();
  EXPECT_EQ(never->kind, Kind::none);
  auto next = start_delivery();
  EXPECT_EQ(server.next_event().value("event", ""), "notify");  // the next one's, not its own
  bus.stop();
  (void)next.get();
}

TEST_F(WithServer, FailsWhenTheServerGivesUpItsName) {
  auto delivery = start_delivery();
  ASSERT_EQ(server.next_event().value("event", ""), "notify");
  server.send("leave");
  const auto result = delivery.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the notification server left the bus");
}

TEST_F(WithServer, FailsWhenTheServerExits) {
  auto delivery = start_delivery();
  ASSERT_EQ(server.next_event().value("event", ""), "notify");
  server.send("quit");
  server.wait_exit();
  const auto result = delivery.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the notification server left the bus");
}

TEST_F(WithServer, FailsWhenTheBusConnectionCloses) {
  auto delivery = start_delivery();
  ASSERT_EQ(server.next_event().value("event", ""), "notify");
  bus.stop();
  const auto result = delivery.get();
  ASSERT_FALSE(result.has_value());
  // The daemon's end closes the connection and drops the server's name, whichever is heard
  // first; should the reply to Notify still have been in the dying daemon, posting fails.
  EXPECT_TRUE(result.error() == "the session bus connection closed" ||
              result.error() == "the notification server left the bus" ||
              result.error() == "the notification was not posted: The connection is closed")
      << result.error();
}

std::size_t rules_naming(const std::vector<testing::BusConnection>& connections,
                         const std::string& member) {
  std::size_t count = 0;
  for (const auto& connection : connections) {
    for (const auto& rule : connection.rules) {
      count += rule.find("member='" + member + "'") != std::string::npos ? 1U : 0U;
    }
  }
  return count;
}

// However many notifications wait, this process listens through one connection with one match
// rule per signal: the bus sends it each of the server's signals once, and the facility reads
// each once and hands it to the delivery whose notification it is about.
TEST_F(WithServer, WaitingNotificationsShareOneConnectionAndReadEachSignalOnce) {
  constexpr int kWaiting = 16;
  std::vector<std::future<Delivery>> deliveries;
  std::vector<int> ids;
  for (int i = 0; i < kWaiting; ++i) {
    deliveries.push_back(start_delivery());
    const auto posted = server.next_event();
    ASSERT_EQ(posted.value("event", ""), "notify") << posted.dump();
    ids.push_back(posted["id"].get<int>());
  }
  const auto connections = testing::connections_of(bus.address(), getpid());
  EXPECT_EQ(connections.size(), 1U);
  EXPECT_EQ(rules_naming(connections, "ActionInvoked"), 1U);
  EXPECT_EQ(rules_naming(connections, "NotificationClosed"), 1U);
  EXPECT_EQ(rules_naming(connections, "NameOwnerChanged"), 1U);

  // A flood of answers about notifications nobody here posted, then the answer for the first:
  // the bus has read each signal once when that one has its answer.
  const auto shared = NotificationBus::get(bus.address(), kLimitBeyondAnyTest);
  ASSERT_TRUE(shared.has_value()) << shared.error();
  const auto before = (*shared)->counts();
  constexpr int kStray = 20000;
  server.send("flood " + std::to_string(kStray) + " 0");
  ASSERT_EQ(server.next_event().value("event", ""), "flooded");
  server.send("invoke " + std::to_string(ids.front()) + " default");
  const auto first = deliveries.front().get();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->kind, Kind::clicked);
  EXPECT_EQ((*shared)->counts().answers_read - before.answers_read, kStray + 1U);
  ASSERT_EQ(server.next_event().value("event", ""), "close");

  // Each other waiting notification gets the answer about its own id, in whatever order they come.
  for (int i = kWaiting - 1; i >= 1; --i) {
    server.send("close " + std::to_string(ids[static_cast<std::size_t>(i)]) +
                (i % 2 == 0 ? " 2" : " 1"));
    const auto result = deliveries[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, i % 2 == 0 ? Kind::closed : Kind::none) << i;
  }
}

// A server that reads the body as markup shows the text the page sent, not what markup makes
// of it; the summary is plain text to every server and goes out as given.
TEST(NotificationMarkup, EscapesTheBodyOnlyForServersThatReadMarkup) {
  const std::string literal = R"(if a<b and c>d then 2<3 & 5>4, "q" 'x')";
  const std::string escaped =
      "if a&lt;b and c&gt;d then 2&lt;3 &amp; 5&gt;4, &quot;q&quot; &apos;x&apos;";
  struct MarkupCase {
    const char* caps;
    std::string sent;
  };
  const std::vector<MarkupCase> cases = {
      {"actions,body,body-markup", escaped},
      {"actions,body", literal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    PrivateBus bus;
    FakeServer server(bus.address(), {"--caps", c.caps});
    auto prepared = build_freedesktop_notification(
        {"Pelliward", "<b>Anna</b> & co", literal, {{"default", "Otwórz"}}, "pelliward"},
        "pelliward", bus.address(), kLimitBeyondAnyTest);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    auto delivery = deliver_async(std::move(*prepared));
    const auto posted = server.next_event();
    ASSERT_EQ(posted.value("event", ""), "notify") << posted.dump();
    EXPECT_EQ(posted["summary"], "<b>Anna</b> & co");
    EXPECT_EQ(posted["body"], c.sent);
    server.send("close " + std::to_string(posted["id"].get<int>()) + " 2");
    EXPECT_TRUE(delivery.get().has_value());
  }
}

// Desktops start their notification server on its first call (D-Bus activation): nobody owns
// the name until then.
TEST(NotificationActivation, StartsAServerTheBusCanStart) {
  TemporaryDir logs;
  const std::string log = logs.path() + "/server.log";
  PrivateBus bus("/usr/bin/python3 " VELLAN_TESTS_DIR
                 "/fake-notification-server.py --auto default --log " +
                 log);
  for (int i = 0; i < 2; ++i) {
    auto prepared = prepare(bus.address());
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    const auto result = deliver_async(std::move(*prepared)).get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, Kind::clicked);
  }
  const auto started = events_in(log, "ready").size();
  const auto posted = events_in(log, "notify").size();
  std::cout << "server started " << started << " time(s), " << posted
            << " notification(s) posted\n";
  EXPECT_EQ(started, 1U);
  EXPECT_EQ(posted, 2U);
}

TEST(NotificationActivation, FailsWhenTheServerCannotBeStarted) {
  PrivateBus bus("/bin/false");
  const auto prepared = prepare(bus.address());
  ASSERT_FALSE(prepared.has_value());
  EXPECT_TRUE(prepared.error().starts_with("the notification server could not be started"))
      << prepared.error();
}

// A delivery keeps only what concerns its own notification, however much the server broadcasts
// about others: the bus reads every stray answer once and holds none of them, while a delivery
// waits through the flood.
TEST_F(WithServer, KeepsNothingOfSignalsAboutOtherNotifications) {
  struct Flood {
    const char* name;
    int count;
    int bytes;
  };
  const std::vector<Flood> floods = {{"200000 stray closes", 200000, 0},
                                     {"100 stray actions of 1 MiB", 100, 1 << 20}};
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    auto waiting = start_delivery();
    const auto waiting_id = server.next_event()["id"].get<int>();
    // Answered after the flood: once it has its answer, the bus has read the whole flood.
    auto marker = start_delivery();
    const auto marker_id = server.next_event()["id"].get<int>();
    const auto shared = NotificationBus::get(bus.address(), kLimitBeyondAnyTest);
    ASSERT_TRUE(shared.has_value()) << shared.error();
    const auto before = (*shared)->counts();
    server.send("flood " + std::to_string(flood.count) + " " + std::to_string(flood.bytes));
    ASSERT_EQ(server.next_event().value("event", ""), "flooded");
    server.send("invoke " + std::to_string(marker_id) + " default");
    const auto marked = marker.get();
    ASSERT_TRUE(marked.has_value()) << marked.error();
    EXPECT_EQ(marked->kind, Kind::clicked);
    const auto after = (*shared)->counts();
    EXPECT_EQ(after.answers_read - before.answers_read,
              static_cast<std::uint64_t>(flood.count) + 1);
    EXPECT_EQ(after.unclaimed_answers, 0U);
    ASSERT_EQ(server.next_event().value("event", ""), "close");

    server.send("invoke " + std::to_string(waiting_id) + " default");
    const auto result = waiting.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, Kind::clicked);
    ASSERT_EQ(server.next_event().value("event", ""), "close");
  }
}

// A server may answer about a notification before Notify replies with its id, and answer about
// others' meanwhile: of what it says about ids unknown here, the bus keeps only the last few while
// the reply is on its way, and the delivery still hears its own early answer.
TEST_F(WithServer, KeepsOnlyTheLastFewUnknownAnswersWhileNotifyIsOnItsWay) {
  auto marker = start_delivery();
  const auto marker_id = server.next_event()["id"].get<int>();
  const auto shared = NotificationBus::get(bus.address(), kLimitBeyondAnyTest);
  ASSERT_TRUE(shared.has_value()) << shared.error();
  const auto before = (*shared)->counts();
  constexpr int kStray = 1000;
  server.send("hold " + std::to_string(kStray) + " default");
  auto held = start_delivery();
  const auto posted = server.next_event();
  ASSERT_EQ(posted.value("event", ""), "held") << posted.dump();
  // Answered after the flood and the early answer: once it has its answer, the bus has read
  // both, and the held Notify is still on its way.
  server.send("invoke " + std::to_string(marker_id) + " default");
  const auto marked = marker.get();
  ASSERT_TRUE(marked.has_value()) << marked.error();
  EXPECT_EQ(marked->kind, Kind::clicked);
  const auto during = (*shared)->counts();
  EXPECT_EQ(during.answers_read - before.answers_read, kStray + 2U);
  EXPECT_LE(during.unclaimed_answers, NotificationBus::kMaxUnclaimed);
  ASSERT_EQ(server.next_event().value("event", ""), "close");

  // The reply, then an expiry that would be the delivery's answer had it lost its early one.
  server.send("reply");
  server.send("close " + std::to_string(posted["id"].get<int>()) + " 1");
  const auto result = held.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->kind, Kind::clicked);
  EXPECT_EQ((*shared)->counts().unclaimed_answers, 0U);
}

// How each bus step reports that it met its limit.
const std::string kConnecting = "cannot connect to the session bus: no answer within ";

std::string no_answer_to(const std::string& method) {
  return "no answer to " + method + " within ";
}

// One try of a case with a given step limit: the error it ended with (empty: none).
using Attempt = std::function<std::string(std::chrono::milliseconds)>;

// The outcome of the first try of `attempt` that no answered step ended. The steps before the
// one that never answers are answered, but a loaded machine may take longer than a short limit
// for one of them: its time-out (`answered`: how those steps report one) says so, and the case is
// tried again with twice the limit. Only the step that never answers can end a case, however
// loaded the machine. Prints each try's limit and how long it took, for information.
std::string outcome_at_silent_step(const char* name, const std::vector<std::string>& answered,
                                   const Attempt& attempt) {
  for (std::chrono::milliseconds limit{250};; limit *= 2) {
    std::cout << name << ": limit " << limit.count() << " ms" << std::flush;
    const auto start = Clock::now();
    std::string outcome = attempt(limit);
    std::cout << ", ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
              << " ms: " << (outcome.empty() ? "no error" : outcome) << std::endl;
    if (std::ranges::none_of(answered, [&outcome](const std::string& step) {
          return outcome.find(step) != std::string::npos;
        })) {
      return outcome;
    }
  }
}

std::string error_of(const Prepared& prepared) {
  return prepared ? std::string() : prepared.error();
}

// Reads the next event of `server`: it took a call of `method` and will never answer it.
void expect_unanswered(FakeServer& server, const char* method) {
  const auto event = server.next_event();
  EXPECT_EQ(event.value("event", ""), "unanswered") << event.dump();
  EXPECT_EQ(event.value("method", ""), method) << event.dump();
}

// A server that takes every call of `method` and never answers it: the error of the
// preparation, or of the delivery once prepared.
Attempt server_silent_on(const char* method) {
  return [method](std::chrono::milliseconds limit) {
    PrivateBus bus;
    FakeServer server(bus.address(), {"--silent", method});
    auto prepared =
        build_freedesktop_notification(sample_spec(), "pelliward", bus.address(), limit);
    if (!prepared) {
      std::string error = prepared.error();
      if (error.find(no_answer_to(method)) != std::string::npos) {
        expect_unanswered(server, method);
      }
      return error;
    }
    const auto delivered = (*prepared)->deliver();
    std::string error = delivered ? std::string() : delivered.error();
    if (error.find(no_answer_to(method)) != std::string::npos) {
      expect_unanswered(server, method);
    }
    return error;
  };
}

// Every bus step has a time limit: a bus or a server that takes a call and never answers makes
// the step fail, naming it; it never holds the calling thread. A step that never ends is a
// fault that CTest's time-out reports.
TEST(NotificationTimeLimits, EveryBusStepEndsAtItsLimit) {
  const std::string owner = no_answer_to("GetNameOwner");
  const std::string capabilities = no_answer_to("GetCapabilities");
  const std::string notify = no_answer_to("Notify");
  struct LimitCase {
    const char* step;
    std::vector<std::string> answered;  // the steps before it
    std::string silent;                 // the step itself
    Attempt attempt;
  };
  const std::vector<LimitCase> cases = {
      // A socket that lets the client connect and never reads: the bus handshake never ends.
      {"connecting",
       {},
       kConnecting,
       [](std::chrono::milliseconds limit) {
         const TemporaryDir dir;
         const std::string path = dir.path() + "/bus";
         const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un where{};
         where.sun_family = AF_UNIX;
         std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
         if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
             listen(listener, 8) != 0) {
           ADD_FAILURE() << "no socket at " << path;
         }
         const auto built =
             build_freedesktop_notification(sample_spec(), "pelliward", "unix:path=" + path, limit);
         close(listener);
         return error_of(built);
       }},
      {"name owner",
       {kConnecting},
       owner,
       [](std::chrono::milliseconds limit) {
         const SilentBus bus;
         return error_of(
             build_freedesktop_notification(sample_spec(), "pelliward", bus.address(), limit));
       }},
      {"capabilities", {kConnecting, owner}, capabilities, server_silent_on("GetCapabilities")},
      {"Notify", {kConnecting, owner, capabilities}, notify, server_silent_on("Notify")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const auto error = outcome_at_silent_step(c.step, c.answered, c.attempt);
    EXPECT_NE(error.find(c.silent), std::string::npos) << error;
  }

  // Withdrawn while the server leaves CloseNotification unanswered: the delivery ends all the
  // same, without an error.
  const auto withdrawal = outcome_at_silent_step(
      "withdrawal", {kConnecting, owner, capabilities, notify},
      [](std::chrono::milliseconds limit) -> std::string {
        PrivateBus bus;
        FakeServer server(bus.address(), {"--silent", "CloseNotification"});
        auto prepared =
            build_freedesktop_notification(sample_spec(), "pelliward", bus.address(), limit);
        if (!prepared) {
          return prepared.error();
        }
        const auto [posted, result] = withdrawn_once_posted(std::move(*prepared), server);
        EXPECT_EQ(posted.value("event", ""), "notify") << posted.dump();
        if (!result) {
          return result.error();
        }
        EXPECT_EQ(result->kind, Kind::none);
        expect_unanswered(server, "CloseNotification");
        return {};
      });
  EXPECT_EQ(withdrawal, "");
}

TEST_F(NotificationFacilityTest, BuildFailsWithoutAServerOrABus) {
  const auto no_server = prepare(bus.address());
  ASSERT_FALSE(no_server.has_value());
  EXPECT_EQ(no_server.error(), "no org.freedesktop.Notifications on the session bus");
  const auto no_bus = prepare("unix:path=/nonexistent/vellan-bus");
  ASSERT_FALSE(no_bus.has_value());
  EXPECT_TRUE(no_bus.error().starts_with("cannot connect to the session bus")) << no_bus.error();
}

}  // namespace
}  // namespace vellan::notify
