// The installation commands' readers, and the requests of the two commands whose actions come
// later (drain and notifications): everything a reader refuses, and that a valid request gets
// through to the answer UNSUPPORTED.

#include "bridge/installation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/drain_activations.hpp"
#include "bridge/later_commands.hpp"
#include "bridge_requests.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

using testing::fresh_id;
using testing::valid_request;
using Json = nlohmann::json;

// A well-formed UUID that serves as user id and as installation id, since the readers check only
// the form.
const std::string kUser = "6f1c1c3e-8d7a-4f57-9a55-0c2f3a8e9b10";

// Starts from a valid request and applies the changes, so a refused case fails for the member it
// names and not for something else.
Json exchange(Json changes) {
  Json request = valid_request("native_exchange_installation", fresh_id());
  for (const auto& [key, value] : changes.items()) {
    // A discarded value marks a member to remove. Null cannot play that part, because a null
    // member is itself one of the inputs under test.
    if (value.is_discarded()) {
      request.erase(key);
    } else {
      request[key] = value;
    }
  }
  return request;
}

TEST(ExchangeInstallationReader, MemberRules) {
  const Json drop = Json(Json::value_t::discarded);
  // The installation id depends on the action: rotate needs one, while the unchanged request must
  // not carry one, and null counts as absent. Action and environment are read either as a plain
  // string or as an object whose single member is null, so {"rotate": null} passes and {"rotate":
  // 1} does not. The challenge is exactly 43 characters of the URL-safe alphabet: 21 underscores
  // and 22 hyphens pass, while 42 letters followed by `=`, `+` or `/` fail.
  const std::vector<std::pair<Json, bool>> cases = {
      {exchange({}), true},
      {exchange({{"installationId", nullptr}}), true},
      {exchange({{"installationId", kUser}}), false},
      {exchange({{"action", "rotate"}, {"installationId", kUser}}), true},
      {exchange({{"action", "rotate"}}), false},
      {exchange({{"action", "rotate"}, {"installationId", nullptr}}), false},
      {exchange({{"action", "rotate"}, {"installationId", "nope"}}), false},
      {exchange({{"action", {{"rotate", nullptr}}}, {"installationId", kUser}}), true},
      {exchange({{"environment", {{"sandbox", nullptr}}}}), true},
      {exchange({{"action", {{"rotate", 1}}}, {"installationId", kUser}}), false},
      {exchange({{"action", "Rotate"}, {"installationId", kUser}}), false},
      {exchange({{"environment", "PRODUCTION"}}), false},
      {exchange({{"challenge", std::string(42, 'a')}}), false},
      {exchange({{"challenge", std::string(44, 'a')}}), false},
      {exchange({{"challenge", std::string(42, 'a') + "="}}), false},
      {exchange({{"challenge", std::string(42, 'a') + "+"}}), false},
      {exchange({{"challenge", std::string(42, 'a') + "/"}}), false},
      {exchange({{"challenge", std::string(21, '_') + std::string(22, '-')}}), true},
      {exchange({{"workspaceId", std::string(100, 'w')}}), true},
      {exchange({{"workspaceId", std::string(101, 'w')}}), false},
      {exchange({{"workspaceId", "w s"}}), false},
      {exchange({{"userId", "user"}}), false},
      {exchange({{"environment", drop}}), false},
      {exchange({{"extra", 1}}), false},
  };
  for (const auto& [request, accepted] : cases) {
    EXPECT_EQ(read_exchange_installation_request(request.dump()).has_value(), accepted)
        << request.dump();
  }
  const std::string id = fresh_id();
  const std::string challenge(43, 'c');
  // The order is request id, user id, workspace, challenge, action, environment, and then the
  // installation id, which may be left out. Six or seven values are therefore read, while five or
  // eight are refused.
  const std::vector<std::pair<Json, bool>> positional = {
      {Json::array({id, kUser, "ws", challenge, "register", "sandbox"}), true},
      {Json::array({id, kUser, "ws", challenge, "register", "sandbox", nullptr}), true},
      {Json::array({id, kUser, "ws", challenge, "rotate", "sandbox", kUser}), true},
      {Json::array({id, kUser, "ws", challenge, {{"rotate", nullptr}}, "sandbox", kUser}), true},
      {Json::array({id, kUser, "ws", challenge, "register"}), false},
      {Json::array({id, kUser, "ws", challenge, "register", "sandbox", nullptr, 1}), false},
  };
  for (const auto& [request, accepted] : positional) {
    EXPECT_EQ(read_exchange_installation_request(request.dump()).has_value(), accepted)
        << request.dump();
  }
  // Acceptance alone does not show what was read, so one request is checked by value. It uses the
  // object form of rotate, which must give the same action as the string.
  const auto read = read_exchange_installation_request(
      Json::array({id, kUser, "ws", challenge, {{"rotate", nullptr}}, "production", kUser}).dump());
  // Fatal, because the following lines dereference the result.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->action, InstallationAction::kRotate);
  EXPECT_EQ(read->environment, ApnsEnvironment::kProduction);
  EXPECT_EQ(read->installation_id, kUser);
}

// The number of values is strict for these readers too: revoking needs the user id, while revoking
// the stored installation takes the request id alone and refuses a userId as an unknown member.
// Workspace ids keep the limit of 100 characters.
TEST(InstallationReaders, OtherThree) {
  const std::string id = fresh_id();
  EXPECT_TRUE(read_prepare_remote_notifications_request(
      Json::array({id, kUser, std::string(100, 'w')}).dump()));
  EXPECT_FALSE(read_prepare_remote_notifications_request(
      Json::array({id, kUser, std::string(101, 'w')}).dump()));
  EXPECT_FALSE(read_prepare_remote_notifications_request(Json::array({id, "x", "w"}).dump()));
  EXPECT_TRUE(read_revoke_installation_request(Json::array({id, kUser}).dump()));
  EXPECT_FALSE(read_revoke_installation_request(Json::array({id}).dump()));
  EXPECT_TRUE(read_revoke_stored_installation_request(Json::array({id}).dump()));
  EXPECT_FALSE(
      read_revoke_stored_installation_request(Json{{"requestId", id}, {"userId", kUser}}.dump()));
}

TEST(LaterCommandReaders, DrainAndPresent) {
  const std::string id = fresh_id();
  const std::string a = fresh_id();
  std::vector<std::string> many;
  many.reserve(33);
  for (int i = 0; i < 33; ++i) {
    many.push_back(fresh_id());
  }
  // The first 32 of the 33 ids, which puts the accepted list exactly at the limit and the refused
  // one a single entry above it.
  const std::vector<std::string> thirty_two(many.begin(), many.begin() + 32);
  EXPECT_TRUE(read_drain_activations_request(
      Json{{"requestId", id}, {"acknowledgeActivationIds", thirty_two}}.dump()));
  // One id too many, the same id twice, and a text that is not an id.
  for (const auto& ids : std::vector<std::vector<std::string>>{many, {a, a}, {"x"}}) {
    EXPECT_FALSE(read_drain_activations_request(
        Json{{"requestId", id}, {"acknowledgeActivationIds", ids}}.dump()));
  }

  // Title and body go together: both given, both null or both left out. One without the other is
  // refused. The limits are 160 characters for the title and 240 for the body, each tried at the
  // limit and one above. A title of spaces alone counts as missing text, and the event id may not
  // contain a dot.
  const std::vector<std::pair<Json, bool>> present = {
      {Json::array({id, "e", "w"}), true},
      {Json::array({id, "e", "w", "Title", "Body"}), true},
      {Json::array({id, "e", "w", nullptr, nullptr}), true},
      {Json::array({id, "e", "w", "Title"}), false},
      {Json::array({id, "e", "w", "Title", nullptr}), false},
      {Json::array({id, "e", "w", std::string(161, 't'), "Body"}), false},
      {Json::array({id, "e", "w", "Title", std::string(241, 'b')}), false},
      {Json::array({id, "e", "w", std::string(160, 't'), std::string(240, 'b')}), true},
      {Json::array({id, "e", "w", "  ", "Body"}), false},
      // A right-to-left override in the title is the input under test.
      // NOLINTNEXTLINE(misc-misleading-bidirectional)
      {Json::array({id, "e", "w", "Ti\u202Etle", "Body"}), false},
      {Json::array({id, "e.1", "w"}), false},
      {Json::array({id, "e"}), false},
  };
  for (const auto& [request, accepted] : present) {
    EXPECT_EQ(read_present_desktop_notification_request(request.dump()).has_value(), accepted)
        << request.dump();
  }
}

TEST(InstallationCommands, MalformedRequestIsRefusedBeforeTheGate) {
  testing::BridgeHarness harness;
  const Json bad = exchange({{"challenge", "short"}});
  // No handshake has happened yet, and the answer is still INVALID_ARGUMENT: the request is read
  // before the protocol state is looked at. Its id is valid but is not quoted back.
  testing::expect_failure(harness.envelope("native_exchange_installation", bad.dump()),
                          "INVALID_ARGUMENT", "");
  harness.handshake_at(1);
  const std::string id = fresh_id();
  const std::string text = valid_request("native_exchange_installation", id).dump();
  testing::expect_failure(harness.envelope("native_exchange_installation", text), "UNSUPPORTED",
                          id);
  // The unsupported answer used up the id all the same, so sending the same text again is a
  // replay.
  testing::expect_failure(harness.envelope("native_exchange_installation", text), "REPLAYED", id);
}

}  // namespace
}  // namespace pelliward
