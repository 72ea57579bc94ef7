// The handshake: negotiation, the answer's shape, the reader's limits and the protocol state.

#include "bridge/handshake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "bridge/contract_document.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

using testing::BridgeHarness;
using testing::expect_failure;
using testing::fresh_id;

// Entries count from 1, so known(1) is the first in the table. at() throws when the entry does not
// exist.
std::string known(std::size_t entry) {
  return std::string(KNOWN_CONTRACT_FINGERPRINTS.at(entry - 1).fingerprint);
}
// Read out of the contract document itself, so the tests follow the contract when its fingerprint
// changes.
std::string current() {
  return *contract_fingerprint_of(BRIDGE_CONTRACT_JSON);
}
// Well formed, with 64 lower-case hexadecimal digits, but matching no contract, so it tests the
// lookup and not the format check.
const std::string kStranger(64, 'e');

// The majors are plain ints so that a test can also send values outside 16 bits, such as -1 and
// 65536.
nlohmann::json handshake(const std::string& id, std::vector<int> majors,
                         std::vector<std::string> fingerprints, std::string revision = "r1") {
  return {{"requestId", id},
          {"webRevision", std::move(revision)},
          {"supportedProtocolMajors", std::move(majors)},
          {"knownContractFingerprints", std::move(fingerprints)}};
}

// An outcome needs major 2 in the list and at least one fingerprint that is recognised. The number
// in Negotiated is the minor, and the highest one on offer wins: known(7) gives 0, known(1) gives
// 4 and the current one 5, so offering all three gives 5. Entries 1 and 2 share minor 4, and 3 and
// 4 share minor 3. The winners there are 2 and 3, so neither the order in the request nor the
// order in the table settles a tie by itself.
TEST(HandshakeNegotiation, Cases) {
  struct Case {
    std::vector<std::uint16_t> majors;
    std::vector<std::string> fingerprints;
    std::optional<Negotiated> outcome;
  };
  const std::vector<Case> cases = {
      {{1, 3}, {current()}, std::nullopt},
      {{3, 2}, {}, std::nullopt},
      {{2}, {kStranger}, std::nullopt},
      {{3, 2}, {current()}, Negotiated{5, current()}},
      {{2}, {kStranger, known(5), known(1)}, Negotiated{4, known(1)}},
      {{2}, {known(2), known(1)}, Negotiated{4, known(2)}},
      {{2}, {known(4), known(3)}, Negotiated{3, known(3)}},
      {{2}, {known(4)}, Negotiated{3, known(4)}},
      {{2}, {known(7), known(5)}, Negotiated{2, known(5)}},
      {{2}, {known(6)}, Negotiated{1, known(6)}},
      {{2}, {known(7)}, Negotiated{0, known(7)}},
      {{2}, {known(7), known(1), current()}, Negotiated{5, current()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(negotiate(c.majors, c.fingerprints, current()), c.outcome)
        << ::testing::PrintToString(c.majors) << " " << c.fingerprints.size();
  }
}

TEST(HandshakeNegotiation, FingerprintsAreDistinctLowerHex) {
  std::set<std::string> all = {current()};
  for (const auto& entry : KNOWN_CONTRACT_FINGERPRINTS) {
    EXPECT_TRUE(is_fingerprint_text(entry.fingerprint));
    all.insert(std::string(entry.fingerprint));
  }
  // The current fingerprint and seven from the table. A table entry equal to the current one or to
  // another entry would make the set smaller.
  EXPECT_EQ(all.size(), 8U);
}

TEST(Handshake, ReadyAnswerShapeAndState) {
  BridgeHarness harness;
  const std::string id = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
  // known(5) negotiates minor 2, so the answer must carry 2.2 and that older fingerprint, not the
  // current one.
  const auto answer = harness.envelope("native_handshake", handshake(id, {2}, {known(5)}).dump());
  ASSERT_EQ(answer["status"], "success") << answer.dump();
  EXPECT_EQ(answer["requestId"], id);
  const auto& value = answer["value"];
  EXPECT_EQ(value["kind"], "ready");
  EXPECT_EQ(value["requestId"], id);
  EXPECT_EQ(value["protocolVersion"], (nlohmann::json{{"major", 2}, {"minor", 2}}));
  EXPECT_EQ(value["contractFingerprint"], known(5));
  EXPECT_EQ(value["platform"], "linux");
  EXPECT_EQ(value["environment"], "production");
  EXPECT_EQ(value["appVersion"], value["buildNumber"]);
  EXPECT_EQ(value["appUrl"], "https://app.pelliward.com");
  EXPECT_EQ(value["authCallbackUrl"], "pelliward://auth/callback");
  EXPECT_EQ(value["debug"], false);
  // At minor 2 only externalUrl and activations are available. The others are still listed as
  // unavailable, so a page can tell a capability that is off from one it has never heard of.
  EXPECT_EQ(value["capabilities"].size(), 13U);
  for (const auto& [name, state] : value["capabilities"].items()) {
    const bool available = name == "externalUrl" || name == "activations";
    EXPECT_EQ(state,
              (nlohmann::json{{"state", available ? "available" : "unavailable"}, {"version", 1}}))
        << name;
  }
  // A ready answer also records its result in the shared state.
  EXPECT_TRUE(harness.state->handshake_complete->load());
  EXPECT_EQ(harness.state->negotiated_minor->load(), 2);

  // At minor 3 notification presentation becomes available.
  const auto at3 =
      harness.envelope("native_handshake", handshake(fresh_id(), {2}, {known(3)}).dump());
  // The second handshake on the same harness raises the minor from 2 to 3 and needs an id of its
  // own, since a used one would be refused as a replay.
  EXPECT_EQ(at3["value"]["capabilities"]["notificationPresentation"]["state"], "available");
}

TEST(Handshake, AnswerMembersInOrder) {
  BridgeHarness harness;
  const std::string id = fresh_id();
  // The raw text is examined because nlohmann::json sorts the keys of a parsed object and would
  // hide a change in member order.
  const auto raw = harness.call("native_handshake", handshake(id, {2}, {current()}).dump()).text;
  const std::string expected_head = R"({"status":"success","requestId":")" + id +
                                    R"(","value":{"kind":"ready","requestId":")" + id +
                                    R"(","protocolVersion":{"major":2,"minor":5},)"
                                    R"("contractFingerprint":")" +
                                    current() +
                                    R"(","platform":"linux","environment":"production",)";
  EXPECT_EQ(raw.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(raw.find(R"("debug":false,"capabilities":{"externalUrl":{"state":"available",)"
                     R"("version":1},"activations":)"),
            std::string::npos);
  // The four braces close desktopWindow, the capabilities, the value and the envelope, so
  // desktopWindow must be the last capability and nothing may follow the capabilities.
  EXPECT_TRUE(raw.ends_with(R"("desktopWindow":{"state":"unavailable","version":1}}}})"));

  const std::string up = fresh_id();
  // Majors 1 and 3 lie on either side of 2, so being newer is no help. The envelope still says
  // success, and only `kind` tells the page that it cannot go on.
  EXPECT_EQ(harness.call("native_handshake", handshake(up, {1, 3}, {current()}).dump()).text,
            R"({"status":"success","requestId":")" + up +
                R"(","value":{"kind":"upgradeRequired","requestId":")" + up +
                R"(","nativeProtocolVersion":{"major":2,"minor":5},)"
                R"("minimumWebProtocolMajor":2,"safeAction":"useBrowser"}})");
}

// Checked from both sides: before a handshake the flag stays false, and after one at minor 5 the
// flag and the minor both stay.
TEST(Handshake, UpgradeRequiredLeavesTheStateAsItWas) {
  BridgeHarness harness;
  const auto upgrade =
      harness.envelope("native_handshake", handshake(fresh_id(), {1, 3}, {current()}).dump());
  EXPECT_EQ(upgrade["value"]["kind"], "upgradeRequired");
  EXPECT_FALSE(harness.state->handshake_complete->load());

  harness.handshake_at(5);
  EXPECT_EQ(
      harness.envelope("native_handshake", handshake(fresh_id(), {3}, {}).dump())["value"]["kind"],
      "upgradeRequired");
  EXPECT_TRUE(harness.state->handshake_complete->load());
  EXPECT_EQ(harness.state->negotiated_minor->load(), 5);

  // A later ready answer may lower the minor.
  harness.handshake_at(1);
  // The stored minor is that of the latest ready answer, not the highest one reached.
  EXPECT_EQ(harness.state->negotiated_minor->load(), 1);
}

TEST(Handshake, ReaderRefusals) {
  BridgeHarness harness;
  const std::vector<std::string> fingerprints33(33, known(1));
  std::vector<int> majors33(33, 2);
  std::string upper = known(1);
  // One upper-case character is enough to refuse an otherwise good fingerprint.
  upper[0] = 'C';
  // Each request breaks one rule: no majors, 33 majors, a major above 65535, a negative one, 33
  // fingerprints, one of 63 characters, one with an upper-case letter, a revision of 129
  // characters, and a member name in the wrong case.
  const std::vector<nlohmann::json> refused = {
      handshake(fresh_id(), {}, {}),
      handshake(fresh_id(), majors33, {}),
      handshake(fresh_id(), {65536}, {}),
      handshake(fresh_id(), {-1}, {}),
      handshake(fresh_id(), {2}, fingerprints33),
      handshake(fresh_id(), {2}, {known(1).substr(1)}),
      handshake(fresh_id(), {2}, {upper}),
      handshake(fresh_id(), {2}, {}, std::string(129, 'r')),
      {{"requestId", fresh_id()},
       {"webrevision", "r"},
       {"supportedProtocolMajors", {2}},
       {"knownContractFingerprints", nlohmann::json::array()}},
  };
  for (const auto& request : refused) {
    // The ids sent are valid, yet the answer carries an empty one: a request that cannot be read
    // is not quoted back.
    expect_failure(harness.envelope("native_handshake", request.dump()), "INVALID_ARGUMENT", "");
  }
  // The largest major and the longest revision that are still accepted. With no fingerprint there
  // is nothing to negotiate, so success here means only that the request was read.
  const auto accepted = harness.envelope(
      "native_handshake", handshake(fresh_id(), {2, 65535}, {}, std::string(128, 'r')).dump());
  EXPECT_EQ(accepted["status"], "success");
  // The positional form of four values reads like the object form.
  const std::string id = fresh_id();
  // The order is request id, revision, majors, fingerprints. An empty revision is accepted.
  const auto positional = harness.envelope(
      "native_handshake", nlohmann::json::array({id, "", {2}, {current()}}).dump());
  EXPECT_EQ(positional["value"]["protocolVersion"]["minor"], 5);
}

TEST(Handshake, ReplayAndMalformedCurrentFingerprint) {
  BridgeHarness harness;
  const std::string id = fresh_id();
  const std::string text = handshake(id, {2}, {current()}).dump();
  EXPECT_EQ(harness.envelope("native_handshake", text)["status"], "success");
  // The same text a second time: its id was recorded by the first call, and unlike a malformed
  // request it is named in the answer.
  expect_failure(harness.envelope("native_handshake", text), "REPLAYED", id);

  // A current fingerprint that is not 64 lower-case hexadecimal characters answers INTERNAL
  // and changes nothing.
  harness.state->handshake_complete->store(false);
  std::string upper = current();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // One text has the wrong length. The other has the right length but the wrong letter case.
  for (const std::string& broken : {std::string("ABC"), upper}) {
    SCOPED_TRACE(broken);
    const std::string other = fresh_id();
    const BridgeCall call{std::string(testing::kAppPage),
                          testing::signed_payload(testing::test_secret(), "native_handshake",
                                                  handshake(other, {2}, {current()}).dump())};
    // Called directly because the current fingerprint is a parameter here, which lets the test
    // pass a broken one.
    const auto result = native_handshake(call, *harness.state, broken);
    ASSERT_FALSE(result.outcome.has_value());
    EXPECT_EQ(result.outcome.error().code, NativeErrorCode::kInternal);
    EXPECT_EQ(result.request_id, other);
    // The id stays recorded.
    EXPECT_EQ(
        native_handshake(call, *harness.state, BRIDGE_CONTRACT_FINGERPRINT).outcome.error().code,
        NativeErrorCode::kReplayed);
  }
  // The flag was cleared after the first handshake had set it, so false shows that none of the
  // failing calls set it again.
  EXPECT_FALSE(harness.state->handshake_complete->load());
  // In turn: not an object, not complete JSON, a fingerprint that is a number, and one that is too
  // short.
  EXPECT_FALSE(contract_fingerprint_of("[]").has_value());
  EXPECT_FALSE(contract_fingerprint_of("{").has_value());
  EXPECT_FALSE(contract_fingerprint_of(R"({"contractFingerprint":7})").has_value());
  EXPECT_FALSE(contract_fingerprint_of(R"({"contractFingerprint":"ABC"})").has_value());
}

}  // namespace
}  // namespace pelliward
