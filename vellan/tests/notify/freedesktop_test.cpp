// The notification facility against a real bus: a private dbus-daemon and a stand-in server.
#include "notify/freedesktop.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// deliver() on a thread of its own, as the program calls it.
std::future<Delivery> deliver_async(std::unique_ptr<PreparedNotification> notification) {
  return std::async(std::launch::async,
                    [notification = std::move(notification)] { return notification->deliver(); });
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
    auto prepared = build_freedesktop_notification(sample_spec(), "pelliward", bus.address());
    if (!prepared) {
      ADD_FAILURE() << prepared.error();
      std::promise<Delivery> failed;
      failed.set_value(std::unexpected(prepared.error()));
      return failed.get_future();
    }
    return deliver_async(std::move(*prepared));
  }

  // The delivery's result. A delivery that never ends is a fault, not a hang of the suite:
  // ending the bus releases it (the facility gives up when the connection closes).
  static Delivery finish(std::future<Delivery>& delivery, PrivateBus& bus) {
    if (delivery.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "deliver() still waiting";
      bus.stop();
    }
    return delivery.get();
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
    const auto result = finish(delivery, bus);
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
    auto prepared = build_freedesktop_notification(spec, "pelliward", bus.address());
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
    const auto result = finish(delivery, bus);
    ASSERT_TRUE(result.has_value()) << result.error();
  }
}

TEST_F(WithServer, HearsAnAnswerSentBeforeNotifyReplies) {
  server.send("early default");
  auto delivery = start_delivery();
  const auto result = finish(delivery, bus);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->kind, Kind::clicked);
}

// A notification that gives up its slot leaves the desktop: nothing will listen for its click.
TEST_F(WithServer, AWithdrawnNotificationIsClosedOrNeverPosted) {
  auto prepared = build_freedesktop_notification(sample_spec(), "pelliward", bus.address());
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  std::shared_ptr<PreparedNotification> waiting = std::move(*prepared);
  auto delivery = std::async(std::launch::async, [waiting] { return waiting->deliver(); });
  const auto posted = server.next_event();
  ASSERT_EQ(posted.value("event", ""), "notify") << posted.dump();
  waiting->withdraw();
  const auto result = finish(delivery, bus);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->kind, Kind::none);
  const auto closed = server.next_event();
  EXPECT_EQ(closed.value("event", ""), "close") << closed.dump();
  EXPECT_EQ(closed["id"], posted["id"]);

  // Withdrawn before its delivery began: never posted.
  auto early = build_freedesktop_notification(sample_spec(), "pelliward", bus.address());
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
  const auto result = finish(delivery, bus);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the notification server left the bus");
}

TEST_F(WithServer, FailsWhenTheServerExits) {
  auto delivery = start_delivery();
  ASSERT_EQ(server.next_event().value("event", ""), "notify");
  server.send("quit");
  server.wait_exit();
  const auto result = finish(delivery, bus);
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
  const auto shared = NotificationBus::get(bus.address(), kDefaultStepLimit);
  ASSERT_TRUE(shared.has_value()) << shared.error();
  const auto before = (*shared)->counts();
  constexpr int kStray = 20000;
  server.send("flood " + std::to_string(kStray) + " 0");
  ASSERT_EQ(server.next_event().value("event", ""), "flooded");
  server.send("invoke " + std::to_string(ids.front()) + " default");
  const auto first = finish(deliveries.front(), bus);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->kind, Kind::clicked);
  EXPECT_EQ((*shared)->counts().answers_read - before.answers_read, kStray + 1U);
  ASSERT_EQ(server.next_event().value("event", ""), "close");

  // Each other waiting notification gets the answer about its own id, in whatever order they come.
  for (int i = kWaiting - 1; i >= 1; --i) {
    server.send("close " + std::to_string(ids[static_cast<std::size_t>(i)]) +
                (i % 2 == 0 ? " 2" : " 1"));
    const auto result = finish(deliveries[static_cast<std::size_t>(i)], bus);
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
        "pelliward", bus.address());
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
    auto prepared = build_freedesktop_notification(sample_spec(), "pelliward", bus.address());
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
  const auto prepared = build_freedesktop_notification(sample_spec(), "pelliward", bus.address());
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
    const auto shared = NotificationBus::get(bus.address(), kDefaultStepLimit);
    ASSERT_TRUE(shared.has_value()) << shared.error();
    const auto before = (*shared)->counts();
    server.send("flood " + std::to_string(flood.count) + " " + std::to_string(flood.bytes));
    ASSERT_EQ(server.next_event().value("event", ""), "flooded");
    server.send("invoke " + std::to_string(marker_id) + " default");
    const auto marked = finish(marker, bus);
    ASSERT_TRUE(marked.has_value()) << marked.error();
    EXPECT_EQ(marked->kind, Kind::clicked);
    const auto after = (*shared)->counts();
    EXPECT_EQ(after.answers_read - before.answers_read,
              static_cast<std::uint64_t>(flood.count) + 1);
    EXPECT_EQ(after.unclaimed_answers, 0U);
    ASSERT_EQ(server.next_event().value("event", ""), "close");

    server.send("invoke " + std::to_string(waiting_id) + " default");
    const auto result = finish(waiting, bus);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, Kind::clicked);
    ASSERT_EQ(server.next_event().value("event", ""), "close");
  }
}

// The error a step gives once it is past its time limit. A step still running after a minute
// is a fault, not a hang of the suite: `release` then frees it. Prints the time it took.
template <class T>
std::string error_at_limit(const char* step, std::future<std::expected<T, std::string>> result,
                           const std::function<void()>& release) {
  const auto start = Clock::now();
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << step << ": still waiting after 60 s";
    release();
  }
  const auto outcome = result.get();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (outcome.has_value()) {
    ADD_FAILURE() << step << ": succeeded";
    return {};
  }
  std::cout << step << ": failed after " << ms.count() << " ms: " << outcome.error() << "\n";
  return outcome.error();
}

std::future<Prepared> build_async(const std::string& address, std::chrono::milliseconds limit) {
  return std::async(std::launch::async, [address, limit] {
    return build_freedesktop_notification(sample_spec(), "pelliward", address, limit);
  });
}

// Every bus step has a time limit: a bus or a server that takes a call and never answers makes
// the step fail; it never holds the calling thread.
TEST(NotificationTimeLimits, EveryBusStepEndsAtItsLimit) {
  constexpr std::chrono::milliseconds kLimit{300};
  {
    // A socket that lets the client connect and never reads: the bus handshake never ends.
    TemporaryDir dir;
    const std::string path = dir.path() + "/bus";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    const auto error = error_at_limit("connecting", build_async("unix:path=" + path, kLimit),
                                      [listener] { close(listener); });
    EXPECT_TRUE(error.starts_with("cannot connect to the session bus")) << error;
    close(listener);
  }
  {
    SilentBus bus;
    const auto error = error_at_limit("name owner", build_async(bus.address(), kLimit), [] {});
    EXPECT_NE(error.find("GetNameOwner"), std::string::npos) << error;
  }
  {
    PrivateBus bus;
    FakeServer server(bus.address(), {"--silent", "GetCapabilities"});
    const auto error =
        error_at_limit("capabilities", build_async(bus.address(), kLimit), [&bus] { bus.stop(); });
    EXPECT_NE(error.find("GetCapabilities"), std::string::npos) << error;
  }
  {
    PrivateBus bus;
    FakeServer server(bus.address(), {"--silent", "Notify"});
    auto prepared = build_async(bus.address(), kLimit).get();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    const auto error =
        error_at_limit("Notify", deliver_async(std::move(*prepared)), [&bus] { bus.stop(); });
    EXPECT_NE(error.find("Notify"), std::string::npos) << error;
  }
  {
    // Withdrawn while the server does not answer CloseNotification: the wait ends all the same.
    PrivateBus bus;
    FakeServer server(bus.address(), {"--silent", "CloseNotification"});
    auto prepared = build_async(bus.address(), kLimit).get();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    std::shared_ptr<PreparedNotification> waiting = std::move(*prepared);
    auto delivery = std::async(std::launch::async, [waiting] { return waiting->deliver(); });
    ASSERT_EQ(server.next_event().value("event", ""), "notify");
    const auto start = Clock::now();
    waiting->withdraw();
    if (delivery.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "withdrawal: still waiting after 60 s";
      bus.stop();
    }
    const auto result = delivery.get();
    std::cout << "withdrawal: ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
              << " ms\n";
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, Kind::none);
  }
}

TEST_F(NotificationFacilityTest, BuildFailsWithoutAServerOrABus) {
  const auto no_server = build_freedesktop_notification(sample_spec(), "pelliward", bus.address());
  ASSERT_FALSE(no_server.has_value());
  EXPECT_EQ(no_server.error(), "no org.freedesktop.Notifications on the session bus");
  const auto no_bus = build_freedesktop_notification(sample_spec(), "pelliward",
                                                     "unix:path=/nonexistent/vellan-bus");
  ASSERT_FALSE(no_bus.has_value());
  EXPECT_TRUE(no_bus.error().starts_with("cannot connect to the session bus")) << no_bus.error();
}

}  // namespace
}  // namespace vellan::notify
