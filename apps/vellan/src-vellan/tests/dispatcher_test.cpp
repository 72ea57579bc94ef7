// Routing by name, the arguments taken before a body runs, and task commands.

#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>
#include <vellan/runtime.hpp>

#include "bridge_requests.hpp"
#include "bridge_test_support.hpp"
#include "local_commands/local_commands.hpp"

namespace pelliward {
namespace {

using testing::BridgeHarness;
using testing::fresh_id;
using testing::valid_request;

// Each name misses a command by a small slip, such as a trailing space, a changed capital or a
// dropped last letter, or is unknown or empty. Only an exact match may reach a command, and a miss
// gets a plain rejection holding "not found" instead of an envelope.
TEST(Dispatcher, ForeignNamesAreLeftToTheShell) {
  BridgeHarness harness;
  for (const char* name : {"native_handshake ", "Native_handshake", "native_handshak",
                           "native_unknown", "", "get_runtime_infO"}) {
    const auto answer = harness.call_raw(name, nlohmann::json::object());
    EXPECT_EQ(answer.kind, vellan::Answer::Kind::rejected) << name;
    EXPECT_NE(answer.text.find("not found"), std::string::npos) << answer.text;
  }
}

// Both names are 35 characters long, so their length cannot decide the route. The two error codes
// show which body ran: UNSUPPORTED comes from the prepare command and PROTOCOL_MISMATCH from the
// present command.
TEST(Dispatcher, SameLengthNamesAreToldApartByTheirText) {
  BridgeHarness harness;
  // The present command refuses after a handshake at 1, while TaskCommandsEachAnswerOnce
  // handshakes at 5 and gets past that check. Raising this number would change the second expected
  // code.
  harness.handshake_at(1);
  const std::string prepare = fresh_id();
  testing::expect_failure(
      harness.envelope("native_prepare_remote_notifications",
                       valid_request("native_prepare_remote_notifications", prepare).dump()),
      "UNSUPPORTED", prepare);
  const std::string present = fresh_id();
  testing::expect_failure(
      harness.envelope("native_present_desktop_notification",
                       valid_request("native_present_desktop_notification", present).dump()),
      "PROTOCOL_MISMATCH", present);
}

TEST(Dispatcher, MissingArgumentsAreRejectedByTheShellWithoutEnvelope) {
  BridgeHarness harness;
  // The payloads below are built by valid_request and signed with the test secret, so what remains
  // to cause the rejection is the webview, which is added detached instead of with a window.
  const auto detached = harness.app->add_detached_webview("loose", std::string(testing::kAppPage));
  for (const char* command :
       {"native_handshake", "native_revoke_installation", "get_runtime_info"}) {
    const auto pending =
        harness.app->invoke(detached, command,
                            testing::signed_payload(testing::test_secret(), command,
                                                    valid_request(command, fresh_id()).dump()));
    const auto answer = pending->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, vellan::Answer::Kind::rejected) << command;
    // An envelope would carry a requestId member. Its absence shows that the refusal came before a
    // command could build its own answer.
    EXPECT_EQ(answer->text.find("requestId"), std::string::npos);
  }

  // Without the managed state every command but restart_after_update is refused by the shell.
  const auto bare = vellan::headless::HeadlessApp::create();
  bare->set_command_handler(handle_invoke);
  const auto view = bare->add_window("main", std::string(testing::kAppPage));
  for (const char* command : {"native_open_external", "native_exchange_installation",
                              "get_runtime_info", "restart_after_update"}) {
    const auto answer = bare->invoke(view, command, nlohmann::json::object())->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, vellan::Answer::Kind::rejected);
    // Both sides are booleans, so this checks two directions at once: restart_after_update must
    // give its own sentence, and the other three must not. Its body runs even here and refuses by
    // itself, because it does not need the managed state.
    EXPECT_EQ(answer->text == "Only the bundled bootstrap can restart Pelliward.",
              std::string_view(command) == "restart_after_update")
        << command << ": " << answer->text;
  }
}

TEST(Dispatcher, LocalCommandsRejectTheAppOriginWithPlainText) {
  BridgeHarness harness;
  // These commands answer with a bare sentence and no JSON envelope, so the whole text is
  // compared. A reworded message has to be changed here too, and the restart text also in the test
  // above.
  const auto cases = std::to_array<std::pair<const char*, const char*>>({
      {"get_runtime_info", "Runtime information is unavailable for this origin."},
      {"navigate_to_app", "Only the bundled bootstrap can open Pelliward."},
      {"restart_after_update", "Only the bundled bootstrap can restart Pelliward."},
  });
  for (const auto& [command, text] : cases) {
    const auto answer = harness.call_raw(command, nlohmann::json::object());
    EXPECT_EQ(answer.kind, vellan::Answer::Kind::rejected);
    EXPECT_EQ(answer.text, text);
  }
}

TEST(Dispatcher, TaskCommandsEachAnswerOnce) {
  BridgeHarness harness;
  harness.handshake_at(5);
  const std::vector<std::string> tasks = {
      "native_revoke_installation", "native_exchange_installation",
      "native_revoke_stored_installation", "native_prepare_remote_notifications",
      "native_present_desktop_notification"};
  // Keeps each pending answer beside the command and id that caused it, since answers may arrive
  // in another order than the requests were sent.
  struct Sent {
    std::string command;
    std::string id;
    std::shared_ptr<vellan::headless::PendingAnswer> answer;
  };
  std::vector<Sent> pending;
  // Four rounds of five commands put 20 requests in flight before the first answer is read, so a
  // mixed-up id or a lost answer would show in the checks below.
  for (int round = 0; round < 4; ++round) {
    for (const auto& command : tasks) {
      const std::string id = fresh_id();
      auto request = valid_request(command, id);
      // A pair of its own each time: a repeat of a pair still being prepared would be answered
      // as already shown.
      if (command == "native_present_desktop_notification") {
        request["eventId"] = "evt-" + id;
      }
      // Signing takes the dumped text, so it has to come after the eventId is set. A change made
      // to the request later would not be part of what is sent.
      pending.push_back({command, id,
                         harness.app->invoke(harness.main, command,
                                             testing::signed_payload(testing::test_secret(),
                                                                     command, request.dump()))});
    }
  }
  // Once the runtime is idle, a second answer from one of its tasks would already be counted when
  // answer_count is read.
  vellan::runtime().wait_idle();
  for (const auto& [command, id, answer] : pending) {
    // A notification is answered from its own thread once prepared, perhaps after the tasks.
    const auto got = answer->wait();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(answer->answer_count(), 1);
    const auto envelope = nlohmann::json::parse(got->text);
    if (command == "native_present_desktop_notification") {
      // This shell has no notification service: the preparation fails, retryably.
      EXPECT_EQ(envelope["requestId"], id);
      // The default applies when the pointer finds nothing, so an envelope without an error
      // compares "" with INTERNAL and fails with its text printed instead of throwing. The
      // retryable check works the same way, with false as its default.
      EXPECT_EQ(envelope.value("/error/code"_json_pointer, ""), "INTERNAL") << got->text;
      EXPECT_EQ(envelope.value("/error/retryable"_json_pointer, false), true);
    } else {
      testing::expect_failure(envelope, "UNSUPPORTED", id);
    }
  }
}

}  // namespace
}  // namespace pelliward
