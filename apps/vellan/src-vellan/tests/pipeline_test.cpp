// The checks every bridge command runs before its action, and the order in which they refuse.

#include "bridge/pipeline.hpp"

#include <gtest/gtest.h>

#include <future>
#include <platform/url.hpp>
#include <string>
#include <vector>

#include "bridge/request_limits.hpp"
#include "bridge/validators.hpp"
#include "bridge_requests.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

using testing::BridgeHarness;
using testing::expect_failure;
using testing::fresh_id;
using testing::proof_for;
using testing::valid_request;

// Checks what the bridge refuses, and in what order, before a command acts. Some tests call a
// validator directly on a table of inputs; others send whole calls through a new BridgeHarness.
// Together they fix the order: caller origin, payload object, shape of the proof, presence of the
// request text, then the request's own content. Refusals up to that point answer with an empty
// request id, while the later replay and protocol refusals echo the id that was sent.
TEST(TrustedOrigin, OnlyTheProductionOriginOverHttpsOnPort443) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://app.pelliward.com/", true},
      {"https://app.pelliward.com:443/inbox?x=1#y", true},
      {"https://APP.Pelliward.com/", true},  // the parser lower-cases the host
      {"https://app.pelliward.com:8443/", false},
      {"https://user@app.pelliward.com/", false},
      {"https://:secret@app.pelliward.com/", false},
      {"https://app.pelliward.com./", false},
      {"http://app.pelliward.com/", false},
      {"https://staging.pelliward.com/", false},
      {"https://app.pelliward.com.evil.example/", false},
      {"wss://app.pelliward.com/", false},
  };
  for (const auto& [text, trusted] : cases) {
    const auto url = platform::url::parse(text);
    // Every row has to parse, so that a false result comes from the origin check and not from a
    // text the parser turned down.
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(is_trusted_app_origin(*url), trusted) << text;
  }
}

// The last caller URL parsed is kept per thread: asked about other texts in turn, or from two
// threads at once, every answer is the parse of the text asked about.
TEST(CallerUrl, EveryAnswerIsTheParseOfTheTextAskedAbout) {
  // Counts mismatches instead of using EXPECT inside the loop, so the same body can run on other
  // threads and the test thread does the asserting.
  const auto wrong_answers = [](const std::vector<std::string>& texts, int rounds) {
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const auto& text : texts) {
        const auto parsed = platform::url::parse(text);
        // The comparison binds tighter than the conditional, so each mismatch adds 1. The expected
        // side is parsed anew every time; a text that does not parse must compare equal to an
        // empty CallerUrl.
        wrong += parse_caller_url(text) != (parsed ? CallerUrl(*parsed) : std::nullopt) ? 1 : 0;
      }
    }
    return wrong;
  };
  // The order matters: a repeat can be answered from the kept entry, each change must replace it,
  // and the texts after a good URL must not get that URL's answer. The last text differs from the
  // one before only in its fragment.
  EXPECT_EQ(wrong_answers({"https://app.pelliward.com/inbox", "https://app.pelliward.com/inbox",
                           "https://app.pelliward.com:8443/", "not a url", "",
                           "https://app.pelliward.com/inbox", "https://app.pelliward.com/inbox#x"},
                          1),
            0);
  // launch::async gives each call its own thread; the default policy could defer both until get()
  // and run them one after the other here. The two threads ask about different texts, so an entry
  // shared between them would show up as wrong answers.
  auto first = std::async(std::launch::async, wrong_answers,
                          std::vector<std::string>{"https://app.pelliward.com/a"}, 2000);
  auto second = std::async(std::launch::async, wrong_answers,
                           std::vector<std::string>{"https://staging.pelliward.com/b"}, 2000);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
}

TEST(RequestTextLimits, SizeAndNestingAreBoundedBeforeAnyParse) {
  // The outer brace counts as a level: one brace and five brackets make 6, the deepest nesting
  // that passes. One more bracket makes 7.
  const std::string six = R"({"a":[[[[[1]]]]]})";
  const std::string seven = R"({"a":[[[[[[1]]]]]]})";
  // Only the running depth matters, not the kind of bracket. "[}" goes 1, 0 and passes, "[[" ends
  // at 2 and fails, and "]" would drop below zero. The all-space and empty texts pass although
  // they are no JSON, because this check leaves syntax to the reader.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(MAX_REQUEST_TEXT_BYTES, ' '), true},
      {std::string(MAX_REQUEST_TEXT_BYTES + 1, ' '), false},
      {six, true},
      {seven, false},
      {R"({"a":"[[[[[[[[{{{{"})", true},  // brackets inside strings do not count
      {R"({"a":"\"[[[[[[[[[["})", true},  // nor after an escaped quote
      {R"({"a":"\\"}[)", false},          // an escaped backslash ends the escape
      {"]", false},                       // a closer before any opener
      {R"({"a":"open)", false},           // a string left open
      {"[}", true},                       // counted, not matched: the reader refuses
      {"", true},
      {"[[", false},
  };
  for (const auto& [text, passes] : cases) {
    // The first rows are as long as the size limit, so only the start of the text goes into a
    // failure message.
    EXPECT_EQ(check_request_text(text).has_value(), passes) << text.substr(0, 40);
  }
}

TEST(RequestTextLimits, SizeLimitHoldsThroughTheCommand) {
  BridgeHarness harness;
  // A valid request padded with white space to exactly the limit, then one byte more.
  const std::string id = fresh_id();
  std::string text = valid_request("native_open_external", id).dump();
  // The subtraction is unsigned, so the request must be shorter than the limit before padding;
  // otherwise the count would wrap to a huge value.
  text.append(MAX_REQUEST_TEXT_BYTES - text.size(), ' ');
  EXPECT_EQ(harness.envelope("native_open_external", text)["status"], "success");
  text.push_back(' ');
  // The id was already used by the accepted call above, yet the answer is not REPLAYED: the size
  // is checked before the id is looked up.
  expect_failure(harness.envelope("native_open_external", text), "INVALID_ARGUMENT", "");
}

struct RefusalCase {
  std::string name;
  nlohmann::json payload;
  std::string code;
};

TEST(BridgePipeline, RefusesInOrderWithEmptyRequestId) {
  BridgeHarness harness;
  const auto secret = testing::test_secret();
  const std::string command = "native_open_external";
  const std::string text = valid_request(command, fresh_id()).dump();
  const std::string proof = proof_for(secret, command, text);
  std::string upper = proof;
  for (char& c : upper) {
    // std::toupper is undefined for negative values, hence the step through unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string flipped = proof;
  // A 0 becomes 1 and any other digit becomes 0, so the nonce always changes while staying 64
  // lower-case hex digits. Only the comparison with the computed proof can refuse it, not the
  // format check.
  flipped[10] = flipped[10] == '0' ? '1' : '0';

  // A row with faults in both members shows which is looked at first: a malformed proof wins over
  // a malformed request, and a bad request is reported only beside a well-formed proof. In
  // nlohmann braces, a list made only of pairs that start with a string becomes an object, so
  // {proof, proof} is an array of two strings.
  const std::vector<RefusalCase> cases = {
      {"payload array", nlohmann::json::array({text, {{"nonce", proof}}}), "INVALID_ARGUMENT"},
      {"payload string", text, "INVALID_ARGUMENT"},
      {"proof missing, request a number", {{"request", 5}}, "INVALID_PROOF"},
      {"proof with a second member",
       {{"request", text}, {"proof", {{"nonce", proof}, {"extra", 1}}}},
       "INVALID_PROOF"},
      {"proof without nonce", {{"request", text}, {"proof", {{"once", proof}}}}, "INVALID_PROOF"},
      {"nonce not a string", {{"request", text}, {"proof", {{"nonce", 7}}}}, "INVALID_PROOF"},
      {"proof array of two", {{"request", text}, {"proof", {proof, proof}}}, "INVALID_PROOF"},
      {"proof a string", {{"request", text}, {"proof", proof}}, "INVALID_PROOF"},
      {"bad proof and bad request", {{"request", 5}, {"proof", 5}}, "INVALID_PROOF"},
      {"request missing", {{"proof", {{"nonce", proof}}}}, "INVALID_ARGUMENT"},
      {"request not a string",
       {{"request", valid_request(command, fresh_id())}, {"proof", {{"nonce", proof}}}},
       "INVALID_ARGUMENT"},
      {"nonce upper case", {{"request", text}, {"proof", {{"nonce", upper}}}}, "INVALID_PROOF"},
      {"nonce 63 chars",
       {{"request", text}, {"proof", {{"nonce", proof.substr(1)}}}},
       "INVALID_PROOF"},
      {"nonce 65 chars", {{"request", text}, {"proof", {{"nonce", proof + "0"}}}}, "INVALID_PROOF"},
      {"nonce not hex",
       {{"request", text}, {"proof", {{"nonce", std::string(64, 'g')}}}},
       "INVALID_PROOF"},
      {"one bit changed", {{"request", text}, {"proof", {{"nonce", flipped}}}}, "INVALID_PROOF"},
      {"proof made for another command",
       {{"request", text}, {"proof", {{"nonce", proof_for(secret, "native_handshake", text)}}}},
       "INVALID_PROOF"},
      {"proof over other text",
       {{"request", text + " "}, {"proof", {{"nonce", proof}}}},
       "INVALID_PROOF"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    const auto answer = harness.call_raw(command, refusal.payload);
    // A refusal still resolves the call; the failure is in the envelope's text, which is parsed
    // next.
    ASSERT_EQ(answer.kind, vellan::Answer::Kind::resolved) << answer.text;
    expect_failure(nlohmann::json::parse(answer.text), refusal.code, "");
  }
  // None of the refused calls reached the command's action.
  EXPECT_TRUE(harness.app->headless_opener().opened().empty());
}

// Each thread keeps its MAC keyed with the last secret it checked against: a proof still counts
// only for the secret it was made with, whichever secret came before.
TEST(BridgePipeline, ProofHoldsOnlyForTheSecretItWasMadeWith) {
  const BridgeSecret first = testing::test_secret();
  BridgeSecret second = first;
  // Changes one bit in byte 31, so the two secrets share their first 31 bytes and a comparison
  // that stopped early would take them for the same key.
  second[31] ^= 1U;
  const std::string command = "native_open_external";
  const std::string text = valid_request(command, fresh_id()).dump();
  const std::expected<std::string, std::string> page("https://app.pelliward.com/");
  // `key` is the secret checked against and `signer` the one that made the proof. Calling the
  // authentication directly leaves the replay check out, which is why the same text can be
  // accepted several times.
  const auto accepted = [&](const BridgeSecret& key, const BridgeSecret& signer) {
    const nlohmann::json payload = {{"request", text},
                                    {"proof", {{"nonce", proof_for(signer, command, text)}}}};
    return authenticate_bridge_call(page, payload, key, command).has_value();
  };
  EXPECT_TRUE(accepted(first, first));
  // The thread's MAC was last keyed with `first`, which also signed this proof; without keying it
  // again for `second` the proof would be accepted. The check of `first` against a proof by
  // `second` below covers the opposite change.
  EXPECT_FALSE(accepted(second, first));
  EXPECT_TRUE(accepted(second, second));
  EXPECT_FALSE(accepted(first, second));
  EXPECT_TRUE(accepted(first, first));
}

TEST(BridgePipeline, AcceptedPayloadForms) {
  BridgeHarness harness;
  const auto secret = testing::test_secret();
  const std::string command = "native_open_external";
  // Makes a new id for every shape, since a second call with the same one would be answered as
  // REPLAYED.
  const auto send = [&](auto shape) {
    const std::string text = valid_request(command, fresh_id()).dump();
    const auto answer = harness.call_raw(command, shape(text, proof_for(secret, command, text)));
    return nlohmann::json::parse(answer.text)["status"];
  };
  // An unknown member beside request and proof is tolerated, unlike an extra member inside the
  // proof, which RefusesInOrderWithEmptyRequestId expects to be refused.
  EXPECT_EQ(send([](auto text, auto proof) {
              return nlohmann::json{{"request", text}, {"proof", {{"nonce", proof}}}, {"x", 1}};
            }),
            "success");
  // The nonce may also come as the only element of an array. json::array is spelled out because a
  // single value in braces may be taken as the value itself instead of an array around it.
  EXPECT_EQ(send([](auto text, auto proof) {
              return nlohmann::json{{"request", text}, {"proof", nlohmann::json::array({proof})}};
            }),
            "success");
}

TEST(BridgePipeline, CallerOutsideTheAppOriginIsRefusedFirst) {
  BridgeHarness harness;
  const std::vector<std::string> pages = {"https://app.pelliward.com:444/",
                                          "http://app.pelliward.com/", "https://evil.example/",
                                          "vellan://localhost/index.html"};
  for (const auto& page : pages) {
    harness.main->set_url(page);
    // Even an invalid payload is answered with the origin refusal.
    const auto answer = harness.call_raw("native_handshake", nlohmann::json::array());
    expect_failure(nlohmann::json::parse(answer.text), "UNAUTHORIZED_ORIGIN", "");
  }
  // When the page's URL cannot be obtained the answer is INTERNAL, not an origin refusal, and it
  // still comes before the invalid payload is reported.
  harness.main->set_url(std::unexpected(std::string("no document")));
  const auto answer = harness.call_raw("native_handshake", nlohmann::json::array());
  expect_failure(nlohmann::json::parse(answer.text), "INTERNAL", "");
}

TEST(BridgePipeline, ReaderRefusalsCarryEmptyRequestId) {
  BridgeHarness harness;
  const std::string id = fresh_id();
  // Most rows share one id and none is answered as REPLAYED, so a request the reader refuses does
  // not use up its id. The rows cover an unknown, repeated, missing or wrongly typed member, text
  // after the object, a malformed id, an array instead of an object, and an array left open.
  const std::vector<std::string> texts = {
      R"({"requestId":")" + id + R"(","url":"https://example.com","extra":1})",
      R"({"requestId":")" + id + R"(","url":"https://example.com","url":"https://example.com"})",
      R"({"requestId":")" + id + R"(","url":"https://example.com"} x)",
      R"({"requestId":")" + id + R"("})",
      R"({"requestId":")" + id + R"(","url":5})",
      R"({"requestId":"not-a-uuid","url":"https://example.com"})",
      R"([")" + id + R"("])",
      R"(["x")",
  };
  for (const auto& text : texts) {
    expect_failure(harness.envelope("native_open_external", text), "INVALID_ARGUMENT", "");
  }
}

TEST(BridgePipeline, RequestIdIsEchoedAsSentAndReplayKeyedByValue) {
  BridgeHarness harness;
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::vector<std::string> forms = {
      "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5BD9CB469FA16570867728950E",
      canonical,
  };
  const auto request = [](const std::string& id) {
    return nlohmann::json{{"requestId", id}, {"url", "https://example.com/"}}.dump();
  };
  const auto first = harness.envelope("native_open_external", request(forms[0]));
  EXPECT_EQ(first["status"], "success");
  EXPECT_EQ(first["requestId"], forms[0]);
  // Starts at 1 because forms[0] was the accepted call. The other spellings name the same UUID, so
  // each is a replay, and the refusal repeats the spelling it was sent.
  for (std::size_t i = 1; i < forms.size(); ++i) {
    expect_failure(harness.envelope("native_open_external", request(forms[i])), "REPLAYED",
                   forms[i]);
  }
}

TEST(FieldValidators, AcceptAndRefuse) {
  const std::string max_id(128, 'a');
  EXPECT_TRUE(validate_identifier("ws_1-A"));
  EXPECT_TRUE(validate_identifier(max_id));
  for (const std::string& bad :
       {std::string(), max_id + "a", std::string("a b"), std::string("ä"), std::string("a.b")}) {
    EXPECT_FALSE(validate_identifier(bad)) << bad;
  }

  // An absent id is valid, but the empty string below is not.
  EXPECT_TRUE(validate_optional_integer_id(std::nullopt));
  // The bounds are those of a signed 64-bit integer and apply to the value, not the number of
  // digits: the long run of zeros ending in 1 passes, while one past either end is refused.
  for (const char* good : {"0", "-1", "9223372036854775807", "-9223372036854775808",
                           "000000000000000000000000000001"}) {
    EXPECT_TRUE(validate_optional_integer_id(good)) << good;
  }
  for (const char* bad :
       {"", "-", "+1", "1.0", "9223372036854775808", "-9223372036854775809", "--1", " 1", "1a"}) {
    EXPECT_FALSE(validate_optional_integer_id(bad)) << bad;
  }

  // "Hello" fills the limit of 5 exactly and "Hello!" exceeds it. The other refused texts fit
  // within 5, so they fail for being empty, blank, or holding control characters, bidirectional
  // controls or invalid UTF-8.
  EXPECT_TRUE(validate_display_text("Hello", 5));
  EXPECT_TRUE(validate_display_text("Zażółć", 20));
  // Bidirectional controls (U+202E, U+2066) are part of the input under test.
  // NOLINTBEGIN(misc-misleading-bidirectional)
  for (const std::string& bad :
       {std::string(), std::string("Hello!"), std::string("  \t "), std::string("\u3000"),
        std::string("a\nb"), std::string("a\x7f"), std::string("a\u0085"), std::string("a\u202Eb"),
        std::string("a\u2066b"), std::string("\xff")}) {
    // NOLINTEND(misc-misleading-bidirectional)
    EXPECT_FALSE(validate_display_text(bad, 5)) << bad;
  }
}

TEST(ProtocolGate, LevelsPerCommand) {
  // nullopt means the command needs no handshake; a number is the lowest protocol minor at which
  // it is let through.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> table = {
      {"native_handshake", std::nullopt},         {"native_open_external", std::nullopt},
      {"native_drain_activations", std::nullopt}, {"native_prepare_remote_notifications", 1},
      {"native_exchange_installation", 1},        {"native_revoke_installation", 1},
      {"native_revoke_stored_installation", 2},   {"native_present_desktop_notification", 3},
      {"native_declare_embedded_origins", 5},
  };
  for (const auto& [command, level] : table) {
    EXPECT_EQ(protocol_gate_level(command), level) << command;
  }
}

// Each gated command: refused before a handshake and one minor below its level (using up the
// request id), let through at its level.
TEST(ProtocolGate, RefusesBelowTheLevelAndRecordsTheId) {
  const std::vector<std::pair<std::string, std::uint16_t>> gated = {
      {"native_prepare_remote_notifications", 1}, {"native_exchange_installation", 1},
      {"native_revoke_installation", 1},          {"native_revoke_stored_installation", 2},
      {"native_present_desktop_notification", 3}, {"native_declare_embedded_origins", 5},
  };
  for (const auto& [command, level] : gated) {
    SCOPED_TRACE(command);
    // A new harness for each command, so no handshake from the previous round is in force for the
    // first call.
    BridgeHarness harness;
    const std::string early = fresh_id();
    const std::string early_text = valid_request(command, early).dump();
    expect_failure(harness.envelope(command, early_text), "PROTOCOL_MISMATCH", early);

    // The listed levels start at 1, so the subtraction cannot go below zero; for level 1 this is a
    // handshake at minor 0.
    harness.handshake_at(static_cast<std::uint16_t>(level - 1));
    const std::string low = fresh_id();
    expect_failure(harness.envelope(command, valid_request(command, low).dump()),
                   "PROTOCOL_MISMATCH", low);

    harness.handshake_at(level);
    // The level now suffices, but the first refusal recorded the id, so a caller has to retry with
    // a new one.
    expect_failure(harness.envelope(command, early_text), "REPLAYED", early);
    const std::string ok = fresh_id();
    const auto answer = harness.envelope(command, valid_request(command, ok).dump());
    EXPECT_EQ(answer["requestId"], ok);
    if (command == "native_declare_embedded_origins") {
      EXPECT_EQ(answer["status"], "success") << answer.dump();
    } else if (command == "native_present_desktop_notification") {
      // Past the gate: this shell has no notification service, so the preparation fails.
      EXPECT_EQ(answer["error"]["code"], "INTERNAL") << answer.dump();
    } else {
      // UNSUPPORTED counts as passing the gate here, since a call stopped by it gets
      // PROTOCOL_MISMATCH.
      expect_failure(answer, "UNSUPPORTED", ok);
    }
  }
}

TEST(ProtocolGate, UngatedCommandsWorkWithoutHandshake) {
  BridgeHarness harness;
  const std::string id = fresh_id();
  EXPECT_EQ(harness.envelope("native_open_external",
                             valid_request("native_open_external", id).dump())["status"],
            "success");
  const std::string drain = fresh_id();
  EXPECT_EQ(harness.envelope("native_drain_activations",
                             valid_request("native_drain_activations", drain).dump())["status"],
            "success");
}

}  // namespace
}  // namespace pelliward
