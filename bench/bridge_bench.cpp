// The bridge's per-call costs: the request-text bound and the proof over a request at the size
// limit, the replay cache when it is full, the answer envelope, one whole native_handshake
// delivered through the headless shell to the real dispatcher, and the native side of one page
// invoke as the GTK shell runs it (message checks, access table, dispatcher, pipeline).

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <platform/crypto.hpp>
#include <platform/json/reader.hpp>
#include <platform/url.hpp>
#include <platform/uuid.hpp>
#include <string>
#include <string_view>
#include <vector>
#include <vellan/headless/app.hpp>

#include "alloc_counter.hpp"
#include "app/app_state.hpp"
#include "bridge/contract_document.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/envelope.hpp"
#include "bridge/handshake.hpp"
#include "bridge/pipeline.hpp"
#include "bridge/replay_cache.hpp"
#include "bridge/request_limits.hpp"
#include "context/permissions.hpp"
#include "dispatch.hpp"
#include "fixtures.hpp"
#include "ipc_message.hpp"

namespace {

using pelliward::BridgeSecret;

constexpr std::string_view kAppPage = "https://app.pelliward.com/workspaces/ws-4821/inbox";
constexpr std::string_view kHandshake = "native_handshake";

const std::string& limit_text() {
  static const std::string text =
      pw_bench::declare_origins_text(pw_bench::kRequestId, 380, pelliward::MAX_REQUEST_TEXT_BYTES);
  return text;
}

BridgeSecret secret() {
  BridgeSecret key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(i * 11 + 5);
  }
  return key;
}

// The nonce the bridge script sends: HMAC over tag, NUL, command, NUL, request text.
std::string proof_for(const BridgeSecret& key, std::string_view command, std::string_view text) {
  std::string message(pelliward::PROOF_DOMAIN_TAG);
  message.push_back('\0');
  message += command;
  message.push_back('\0');
  message += text;
  return platform::crypto::hex_encode(
      platform::crypto::hmac_sha256(key, platform::crypto::bytes_of(message)));
}

std::vector<platform::uuid::Uuid> fresh_ids(std::size_t count) {
  std::vector<platform::uuid::Uuid> ids;
  ids.reserve(count);
  while (ids.size() < count) {
    if (const auto id = platform::uuid::random_v4()) {
      ids.push_back(*id);
    }
  }
  return ids;
}

void BM_CheckRequestText_16KiB(benchmark::State& state) {
  const std::string& text = limit_text();
  if (text.size() != pelliward::MAX_REQUEST_TEXT_BYTES || !pelliward::check_request_text(text)) {
    state.SkipWithError("the fixture is not an accepted 16384-byte text");
    return;
  }
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto checked = pelliward::check_request_text(text);
    benchmark::DoNotOptimize(checked);
  }
  allocs.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CheckRequestText_16KiB);

void BM_VerifyBridgeProof_16KiB(benchmark::State& state) {
  const BridgeSecret key = secret();
  const std::string& text = limit_text();
  const std::string nonce = proof_for(key, "native_declare_embedded_origins", text);
  pelliward::CallerUrl caller;
  if (auto parsed = platform::url::parse(kAppPage)) {
    caller = std::move(*parsed);
  }
  if (!pelliward::verify_bridge_proof(caller, key, "native_declare_embedded_origins", text,
                                      nonce)) {
    state.SkipWithError("the proof is refused");
    return;
  }
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto verified =
        pelliward::verify_bridge_proof(caller, key, "native_declare_embedded_origins", text, nonce);
    benchmark::DoNotOptimize(verified);
  }
  allocs.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_VerifyBridgeProof_16KiB);

// Every call records a new id into a full cache, so each one also evicts the oldest entry.
void BM_CheckReplay_AtCapacity(benchmark::State& state) {
  pelliward::SharedReplayCache shared{pelliward::ReplayCache{}};
  // Far more ids than the cache holds: an id comes round again only long after it was evicted.
  const std::vector<platform::uuid::Uuid> ids = fresh_ids(pelliward::REPLAY_CAPACITY * 64U);
  std::size_t next = 0;
  for (; next < pelliward::REPLAY_CAPACITY; ++next) {
    if (!pelliward::check_replay(shared, ids[next])) {
      state.SkipWithError("filling the cache failed");
      return;
    }
  }
  std::size_t refused = 0;
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    refused += pelliward::check_replay(shared, ids[next]) ? 0U : 1U;
    next = next + 1 == ids.size() ? 0 : next + 1;
  }
  allocs.report(state);
  if (refused != 0 || shared.cache.seen_ids.size() != pelliward::REPLAY_CAPACITY) {
    state.SkipWithError("a fresh id was refused or the cache is not at capacity");
  }
}
BENCHMARK(BM_CheckReplay_AtCapacity);

// The envelope writer starts with a 128-byte buffer; a success without value fits, a failure
// with its error record does not.
void write_envelope(benchmark::State& state, const pelliward::NullCommandResult& result) {
  const auto sample = pelliward::write_null_command_result(result);
  if (!sample) {
    state.SkipWithError("the envelope was not written");
    return;
  }
  state.counters["text_bytes"] = static_cast<double>(sample->size());
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto text = pelliward::write_null_command_result(result);
    benchmark::DoNotOptimize(text);
  }
  allocs.report(state);
}

void BM_WriteEnvelope_NullSuccess(benchmark::State& state) {
  write_envelope(state, pelliward::null_success(std::string(pw_bench::kRequestId)));
}
BENCHMARK(BM_WriteEnvelope_NullSuccess);

void BM_WriteEnvelope_Failure(benchmark::State& state) {
  write_envelope(state,
                 pelliward::null_failure(std::string(pw_bench::kRequestId),
                                         pelliward::make_native_error(
                                             pelliward::NativeErrorCode::kInvalidArgument, false)));
}
BENCHMARK(BM_WriteEnvelope_Failure);

// What reading the current contract fingerprint from the document costs; the handshake uses the
// fingerprint read at build time instead.
void BM_ContractFingerprintOf(benchmark::State& state) {
  if (!pelliward::contract_fingerprint_of(pelliward::BRIDGE_CONTRACT_JSON)) {
    state.SkipWithError("the contract document has no fingerprint");
    return;
  }
  state.counters["document_bytes"] = static_cast<double>(pelliward::BRIDGE_CONTRACT_JSON.size());
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto fingerprint = pelliward::contract_fingerprint_of(pelliward::BRIDGE_CONTRACT_JSON);
    benchmark::DoNotOptimize(fingerprint);
  }
  allocs.report(state);
}
BENCHMARK(BM_ContractFingerprintOf);

// The least any handshake must do: check the HMAC-SHA-256 proof over the request and parse the
// request's JSON text. `native_handshake` through `handle_invoke` is measured against this.
void BM_HandshakeFloor(benchmark::State& state) {
  const BridgeSecret key = secret();
  const std::array<std::string_view, 2> known = {
      pelliward::BRIDGE_CONTRACT_FINGERPRINT,
      pelliward::KNOWN_CONTRACT_FINGERPRINTS.front().fingerprint};
  const std::string text = pw_bench::handshake_request_text(pw_bench::kRequestId, known);
  const std::string nonce = proof_for(key, kHandshake, text);
  if (!platform::json::parse_strict(text)) {
    state.SkipWithError("the request does not parse");
    return;
  }
  std::size_t mismatched = 0;
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    mismatched += proof_for(key, kHandshake, text) == nonce ? 0U : 1U;
    auto value = platform::json::parse_strict(text);
    benchmark::DoNotOptimize(value);
  }
  allocs.report(state);
  if (mismatched != 0) {
    state.SkipWithError("the proof changed");
  }
}
BENCHMARK(BM_HandshakeFloor);

// One signed handshake from the main window showing the application, through the shell's invoke
// path, the dispatcher and the whole pipeline, until the answer text is there. Each call carries
// a fresh request id (the replay cache refuses repeats); the payloads are signed beforehand and
// copied into the invoke as the shell hands over a parsed body.
void BM_HandleInvoke_Handshake(benchmark::State& state) {
  auto app = vellan::headless::HeadlessApp::create();
  const BridgeSecret key = secret();
  app->manage(std::make_shared<pelliward::AppState>(pelliward::make_app_state(key)));
  app->set_command_handler(pelliward::handle_invoke);
  const auto main = app->add_window("main", std::string(kAppPage));

  const std::array<std::string_view, 2> known = {
      pelliward::BRIDGE_CONTRACT_FINGERPRINT,
      pelliward::KNOWN_CONTRACT_FINGERPRINTS.front().fingerprint};
  std::vector<nlohmann::json> payloads;
  for (const auto& id : fresh_ids(pelliward::REPLAY_CAPACITY * 64U)) {
    const std::string text = pw_bench::handshake_request_text(platform::uuid::to_string(id), known);
    payloads.push_back(
        {{"request", text}, {"proof", {{"nonce", proof_for(key, kHandshake, text)}}}});
  }

  const auto first = app->invoke(main, std::string(kHandshake), payloads.back())->get();
  const auto answer = first ? nlohmann::json::parse(first->text, nullptr, false) : nlohmann::json();
  if (!answer.is_object() || answer.value("status", "") != "success" ||
      answer["value"].value("kind", "") != "ready" ||
      answer["value"]["protocolVersion"].value("minor", -1) != pelliward::NATIVE_PROTOCOL_MINOR) {
    state.SkipWithError("the handshake did not succeed at the current minor");
    return;
  }
  state.counters["answer_bytes"] = static_cast<double>(first->text.size());

  std::size_t next = 0;
  std::size_t unanswered = 0;
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    const auto pending = app->invoke(main, std::string(kHandshake), payloads[next]);
    const auto result = pending->get();
    unanswered += result && result->kind == vellan::Answer::Kind::resolved ? 0U : 1U;
    next = next + 1 == payloads.size() ? 0 : next + 1;
  }
  allocs.report(state);
  if (unanswered != 0) {
    state.SkipWithError("an invoke was not answered inline");
  }
}
BENCHMARK(BM_HandleInvoke_Handshake);

// The native side of one page invoke of native_drain_activations, from the text the page-side
// object posts to the answer text, as the GTK shell's handler runs it without GTK: the message
// read and its token and origin checked, the program's own access table, the dispatcher and the
// pipeline. `signed_calls`: with a valid proof and a fresh request id (the whole drain);
// otherwise with the refused proof of bench/ipc's invoke case (everything up to the proof).
void BM_PageInvoke_Drain(benchmark::State& state, bool signed_calls) {
  constexpr std::string_view kDrain = "native_drain_activations";
  auto app = vellan::headless::HeadlessApp::create();
  const BridgeSecret key = secret();
  app->manage(std::make_shared<pelliward::AppState>(pelliward::make_app_state(key)));
  const auto main = app->add_window("main", std::string(kAppPage));
  const auto table = pelliward::build_command_access_table();
  if (!table) {
    state.SkipWithError("no access table");
    return;
  }
  const vellan::CommandHandler handler = pelliward::handle_invoke;

  std::vector<std::string> messages;
  for (const auto& id : fresh_ids(signed_calls ? pelliward::REPLAY_CAPACITY * 64U : 1U)) {
    const std::string text = nlohmann::json({{"requestId", platform::uuid::to_string(id)},
                                             {"acknowledgeActivationIds", nlohmann::json::array()}})
                                 .dump();
    const std::string nonce = signed_calls ? proof_for(key, kDrain, text) : std::string(64, '0');
    // In the page-side script's member order.
    messages.push_back(
        nlohmann::ordered_json({{"token", vellan::ipc_token()},
                                {"origin", "https://app.pelliward.com"},
                                {"command", kDrain},
                                {"payload", {{"request", text}, {"proof", {{"nonce", nonce}}}}}})
            .dump());
  }
  const std::string expected = signed_calls ? R"("status":"success")" : "INVALID_PROOF";

  std::size_t next = 0;
  std::size_t wrong = 0;
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    std::string answer;
    auto call = vellan::read_ipc_message(messages[next], vellan::ipc_token(), main->current_url());
    if (call) {
      vellan::deliver_invoke(app, &*table, handler, main, std::move(call->command),
                             std::move(call->payload),
                             [&answer](vellan::Answer given) { answer = std::move(given.text); });
    }
    wrong += answer.find(expected) == std::string::npos ? 1U : 0U;
    next = next + 1 == messages.size() ? 0 : next + 1;
  }
  allocs.report(state);
  if (wrong != 0) {
    state.SkipWithError("an invoke was not answered as expected");
  }
}
BENCHMARK_CAPTURE(BM_PageInvoke_Drain, refused_proof, false);
BENCHMARK_CAPTURE(BM_PageInvoke_Drain, signed, true);

}  // namespace

BENCHMARK_MAIN();
