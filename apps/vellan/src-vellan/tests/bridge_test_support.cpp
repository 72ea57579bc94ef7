/*
 * Runs bridge calls against a headless shell and checks what comes back. A call goes from envelope
 * through call, which signs the text, to call_raw, which invokes the command from the main window
 * and waits for its answer. handshake_at uses the same path to bring the state to a chosen
 * protocol minor. expect_failure then examines a parsed envelope, wherever it came from.
 */
#include "bridge_test_support.hpp"

#include <gtest/gtest.h>

#include <platform/crypto.hpp>
#include <platform/uuid.hpp>

#include "bridge/contract_document.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/handshake.hpp"
#include "bridge/native_error.hpp"
#include "bridge/pipeline.hpp"

namespace pelliward::testing {

BridgeSecret test_secret() {
  BridgeSecret secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) {
    // Runs from 3 at index 0 to 220 at index 31, so no value wraps and no two bytes are equal.
    secret[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  return secret;
}

std::string proof_for(const BridgeSecret& secret, std::string_view command,
                      std::string_view request_text) {
  std::string message(PROOF_DOMAIN_TAG);
  // The NUL bytes keep the fields apart: without them "ab" + "c" and "a" + "bc" would give the
  // same message. push_back is needed because appending the literal "\0" would add nothing.
  message.push_back('\0');
  message += command;
  message.push_back('\0');
  message += request_text;
  return platform::crypto::hex_encode(
      platform::crypto::hmac_sha256(secret, platform::crypto::bytes_of(message)));
}

nlohmann::json signed_payload(const BridgeSecret& secret, std::string_view command,
                              std::string_view request_text) {
  // The request travels as a string, not as nested JSON, since the proof covers its exact bytes
  // and writing it out again could change them.
  return {{"request", std::string(request_text)},
          {"proof", {{"nonce", proof_for(secret, command, request_text)}}}};
}

MonotonicClock ManualClock::source() const {
  // The lambda shares ownership of the instant, so it sees later advance() calls and stays valid
  // after the ManualClock is gone.
  return [now = now_] { return *now; };
}

std::string fresh_id() {
  return platform::uuid::to_string(*platform::uuid::random_v4());
}

// The state takes its clock from the member `clock`, so the header has to declare `clock` before
// `state`.
BridgeHarness::BridgeHarness()
    : app(vellan::headless::HeadlessApp::create()),
      state(std::make_shared<AppState>(make_app_state(test_secret(), clock.source()))) {
  app->manage(state);
  app->set_command_handler(handle_invoke);
  main = app->add_window("main", std::string(kAppPage));
}

vellan::Answer BridgeHarness::call_raw(std::string_view command, nlohmann::json payload) {
  const auto pending = app->invoke(main, std::string(command), std::move(payload));
  const auto answer = pending->wait();
  // EXPECT is used because ASSERT can't return from a function with a result; a call without an
  // answer goes on with an empty Answer.
  EXPECT_TRUE(answer.has_value()) << command << " was not answered";
  EXPECT_EQ(pending->answer_count(), 1);
  return answer.value_or(vellan::Answer{});
}

vellan::Answer BridgeHarness::call(std::string_view command, std::string_view request_text) {
  return call_raw(command, signed_payload(*state->bridge_secret, command, request_text));
}

nlohmann::json BridgeHarness::envelope(std::string_view command, std::string_view request_text) {
  const vellan::Answer answer = call(command, request_text);
  EXPECT_EQ(answer.kind, vellan::Answer::Kind::resolved) << answer.text;
  // With exceptions off, text that isn't JSON becomes a discarded value, which expect_failure
  // reports as not being an object.
  return nlohmann::json::parse(answer.text, nullptr, false);
}

void BridgeHarness::handshake_at(std::uint16_t minor) {
  std::string fingerprint;
  // The current minor is identified by the fingerprint of the compiled-in document, earlier ones
  // by the table of known fingerprints.
  if (minor == NATIVE_PROTOCOL_MINOR) {
    fingerprint = *contract_fingerprint_of(BRIDGE_CONTRACT_JSON);
  } else {
    for (const auto& known : KNOWN_CONTRACT_FINGERPRINTS) {
      if (known.minor == minor) {
        fingerprint = known.fingerprint;
        break;
      }
    }
  }
  const nlohmann::json request = {{"requestId", fresh_id()},
                                  {"webRevision", "test"},
                                  {"supportedProtocolMajors", {2}},
                                  {"knownContractFingerprints", {fingerprint}}};
  const auto answer = envelope("native_handshake", request.dump());
  // A failing ASSERT leaves this function but not the test that called it.
  ASSERT_EQ(answer["status"], "success") << answer.dump();
  ASSERT_EQ(answer["value"]["protocolVersion"]["minor"], minor);
}

void expect_failure(const nlohmann::json& envelope, std::string_view code,
                    std::string_view request_id) {
  ASSERT_TRUE(envelope.is_object()) << envelope.dump();
  EXPECT_EQ(envelope.value("status", ""), "failure") << envelope.dump();
  // The defaults are chosen to fail: a missing requestId reads as "?", which differs even from an
  // expected empty id, and a missing retryable reads as true.
  EXPECT_EQ(envelope.value("requestId", "?"), request_id) << envelope.dump();
  const auto& error = envelope["error"];
  EXPECT_EQ(error.value("code", ""), code) << envelope.dump();
  EXPECT_EQ(error.value("retryable", true), false);
  // Finds the code by its name to get the message that belongs to it; for a name not in the list
  // no message is compared.
  for (std::size_t i = 0; i < kNativeErrorCodeCount; ++i) {
    const auto each = static_cast<NativeErrorCode>(i);
    if (native_error_code_name(each) == code) {
      EXPECT_EQ(error.value("message", ""), native_error_message(each));
    }
  }
  const auto correlation = error.value("correlationId", "");
  const auto parsed = platform::uuid::parse(correlation);
  ASSERT_TRUE(parsed.has_value()) << correlation;
  // Writing the parsed id out again and comparing shows that the answer used the canonical
  // spelling.
  EXPECT_EQ(platform::uuid::to_string(*parsed), correlation);
  EXPECT_EQ(parsed->version(), 4U);
}

}  // namespace pelliward::testing
