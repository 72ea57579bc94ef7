// native_drain_activations through the dispatcher: what it returns, what an acknowledgement
// removes, and which failures carry which request id.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "activations/activation_json.hpp"
#include "activations/activations.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::BridgeHarness;
using testing::expect_failure;
using testing::fresh_id;

constexpr std::string_view kDrain = "native_drain_activations";

// Reaches the activation store by two ways: queue() and pending() touch it directly under its
// mutex, while drain() goes through the command. A test can therefore see what a refused call left
// in the store, which the refusal itself does not tell.
struct DrainHarness : BridgeHarness {
  std::string queue(std::string path) {
    ActivationEnvelope envelope{fresh_id(), ActivationKind::kDeepLink, 42,
                                PathTarget{std::move(path)}};
    const std::scoped_lock lock(state->activations->mutex);
    EXPECT_TRUE(enqueue_activation(state->activations->store, envelope));
    return envelope.activation_id;
  }

  // Copies the ids in store order. The lock ends with the return, so the result can be compared,
  // or another command sent, without holding the mutex.
  std::vector<std::string> pending() {
    const std::scoped_lock lock(state->activations->mutex);
    std::vector<std::string> ids;
    for (const auto& entry : state->activations->store.pending) {
      ids.push_back(entry.envelope.activation_id);
    }
    return ids;
  }

  // The default argument is evaluated anew at each call, so every drain gets its own request id
  // unless a test passes one. A fixed default would make the second drain fail as REPLAYED.
  json drain(const std::vector<std::string>& acknowledge, const std::string& id = fresh_id()) {
    return envelope(kDrain,
                    json{{"requestId", id}, {"acknowledgeActivationIds", acknowledge}}.dump());
  }
};

TEST(DrainActivations, ReturnsWaitingActivationsUntilAcknowledgedAndWorksBeforeAnyHandshake) {
  DrainHarness h;
  // No handshake has been made on this harness, and an empty store still answers with an empty
  // array, not null.
  EXPECT_EQ(h.drain({})["value"], json::array());

  const std::string first = h.queue("/chats?page=2");
  const std::string second = h.queue("/tickets/7");
  const std::string request_id = fresh_id();
  // The answer's exact text: the activations as the store writes them, oldest first.
  const vellan::Answer answer = h.call(
      kDrain, json{{"requestId", request_id}, {"acknowledgeActivationIds", json::array()}}.dump());
  // The answer is compared as text, so member order and spacing count as well, which a parsed
  // comparison would not notice.
  std::string expected = R"({"status":"success","requestId":")" + request_id + R"(","value":[)";
  {
    const std::scoped_lock lock(h.state->activations->mutex);
    // Reading entries 0 and 1 after the call relies on the drain having removed neither, since it
    // acknowledged nothing.
    expected += *activation_json(h.state->activations->store.pending[0].envelope) + "," +
                *activation_json(h.state->activations->store.pending[1].envelope) + "]}";
  }
  EXPECT_EQ(answer.text, expected);

  // Acknowledging removes exactly those ids; an unknown one is no error.
  const json after = h.drain({first, fresh_id()});
  ASSERT_EQ(after["status"], "success");
  ASSERT_EQ(after["value"].size(), 1U);
  EXPECT_EQ(after["value"][0]["activationId"], second);
  // The acknowledgement takes effect before the list is built: the call that names the last id
  // already gets an empty array back.
  EXPECT_EQ(h.drain({second})["value"], json::array());
  EXPECT_EQ(h.drain({})["value"], json::array());
}

TEST(DrainActivations, ExpiredActivationsAreNoLongerReturned) {
  DrainHarness h;
  (void)h.queue("/a");
  // The lifetime ends exactly at 600 seconds: at 599 the activation is still returned, and one
  // second later it is gone.
  h.clock.advance(599s);
  EXPECT_EQ(h.drain({})["value"].size(), 1U);
  h.clock.advance(1s);
  EXPECT_EQ(h.drain({})["value"], json::array());
}

TEST(DrainActivations, RefusalsAcknowledgeNothing) {
  DrainHarness h;
  const std::string id = h.queue("/a");
  std::vector<std::string> thirty_three(33, "");
  for (auto& each : thirty_three) {
    each = fresh_id();
  }
  // A waiting id stands in the list of 33, so a call that acknowledged entries before checking the
  // count would show up in pending(). The other two cases also start with that id.
  thirty_three[0] = id;
  const struct {
    const char* what;
    std::vector<std::string> acknowledge;
  } malformed[] = {
      {"33 ids", thirty_three},
      {"the same id twice", {id, id}},
      {"not a UUID", {id, "x"}},
  };
  for (const auto& c : malformed) {
    // The request did carry an id, yet a malformed one is answered with an empty request id. The
    // replay below is refused with its id.
    expect_failure(h.drain(c.acknowledge), "INVALID_ARGUMENT", "");
    EXPECT_EQ(h.pending(), std::vector<std::string>{id}) << c.what;
  }

  const std::string request_id = fresh_id();
  EXPECT_EQ(h.drain({}, request_id)["status"], "success");
  // The id was used up by the successful drain before, so this acknowledgement is refused although
  // its contents are valid.
  expect_failure(h.drain({id}, request_id), "REPLAYED", request_id);
  EXPECT_EQ(h.pending(), std::vector<std::string>{id});

  // From here the window's URL reads as an error. The drain then fails with INTERNAL and no
  // request id, and the activation stays queued.
  h.main->set_url(std::unexpected(std::string("gone")));
  expect_failure(h.drain({id}), "INTERNAL", "");
  EXPECT_EQ(h.pending(), std::vector<std::string>{id});
}

}  // namespace
}  // namespace pelliward
