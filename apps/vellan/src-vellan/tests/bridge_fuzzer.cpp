// The whole bridge path on the headless shell: handle_invoke with its pipeline, readers and
// commands, driven by a sequence of calls per input. Each call is one record, records separated
// by a NUL byte: the record's first byte picks the command (its value modulo 10; 9 is a valid
// handshake at the current minor) and how the call is signed (its value / 10 modulo 4: valid,
// a wrong proof, no proof, a proof for another command); the rest is the request text.
// Properties: every invoke is answered exactly once; an unsigned call never succeeds; after a
// successful declaration the stored file loads equal to the list in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fuzz_check.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <platform/crypto.hpp>
#include <string>
#include <string_view>
#include <temp_directory.hpp>
#include <vector>
#include <vellan/headless/app.hpp>

#include "app/app_state.hpp"
#include "bridge/contract_document.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/embedded_origins.hpp"
#include "bridge/pipeline.hpp"
#include "protocol.hpp"

namespace {

namespace fs = std::filesystem;
using pelliward::protocol::kBridgeCommands;

enum class Signing : std::uint8_t { kValid, kWrongProof, kNoProof, kOtherCommand };

constexpr std::string_view kAppPage = "https://app.pelliward.com/inbox";
constexpr std::string_view kDeclare = "native_declare_embedded_origins";

const fs::path& data_directory() {
  static const pw_fuzz::TempDirectory directory("pelliward-bridge-fuzz");
  return directory.path();
}

pelliward::BridgeSecret fixed_secret() {
  pelliward::BridgeSecret secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) {
    secret.at(i) = static_cast<std::uint8_t>(i * 11 + 5);
  }
  return secret;
}

std::string proof_for(const pelliward::BridgeSecret& secret, std::string_view command,
                      std::string_view text) {
  std::string message(pelliward::PROOF_DOMAIN_TAG);
  message.push_back('\0');
  message += command;
  message.push_back('\0');
  message += text;
  return platform::crypto::hex_encode(
      platform::crypto::hmac_sha256(secret, platform::crypto::bytes_of(message)));
}

nlohmann::json payload_for(const pelliward::BridgeSecret& secret, std::string_view command,
                           std::string_view text, Signing signing) {
  nlohmann::json payload = {{"request", std::string(text)}};
  switch (signing) {
    case Signing::kValid:
      payload["proof"] = {{"nonce", proof_for(secret, command, text)}};
      break;
    case Signing::kWrongProof: {
      std::string nonce = proof_for(secret, command, text);
      nonce[0] = nonce[0] == '0' ? '1' : '0';
      payload["proof"] = {{"nonce", nonce}};
      break;
    }
    case Signing::kNoProof:
      break;
    case Signing::kOtherCommand:
      payload["proof"] = {{"nonce", proof_for(secret, "native_handshake_", text)}};
      break;
  }
  return payload;
}

std::string handshake_text(std::size_t n) {
  static const std::string fingerprint =
      pelliward::contract_fingerprint_of(pelliward::BRIDGE_CONTRACT_JSON).value();
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", n);
  return nlohmann::json{{"requestId", id},
                        {"webRevision", "fuzz"},
                        {"supportedProtocolMajors", {2}},
                        {"knownContractFingerprints", {fingerprint}}}
      .dump();
}

// The request text as the page could send it: JSON strings hold only valid UTF-8.
bool is_sendable(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::vector<std::string_view> records_of(std::string_view bytes) {
  std::vector<std::string_view> records;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    records.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    bytes.remove_prefix(end + 1);
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pelliward::BridgeSecret secret = fixed_secret();
  const auto app = vellan::headless::HeadlessApp::create();
  const auto state = std::make_shared<pelliward::AppState>(pelliward::make_app_state(secret));
  app->manage(state);
  app->set_command_handler(pelliward::handle_invoke);
  const auto main = app->add_window("main", std::string(kAppPage));
  const fs::path& directory = data_directory();
  std::error_code ignored;
  fs::remove(directory / pelliward::kEmbeddedOriginsFileName, ignored);
  pelliward::load_stored_origins(*state->embedded_origins, directory);

  std::vector<std::shared_ptr<vellan::headless::PendingAnswer>> pending;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  for (const std::string_view record : records_of({reinterpret_cast<const char*>(data), size})) {
    if (record.empty()) {
      continue;
    }
    const auto op = static_cast<std::uint8_t>(record[0]);
    const std::size_t pick = op % 10U;
    const auto signing = static_cast<Signing>((op / 10U) % 4U);
    const std::string_view command =
        pick < kBridgeCommands.size() ? kBridgeCommands.at(pick).name : "native_handshake";
    const std::string text = pick < kBridgeCommands.size() ? std::string(record.substr(1))
                                                           : handshake_text(pending.size());
    if (!is_sendable(text)) {
      continue;
    }
    auto answer_of =
        app->invoke(main, std::string(command), payload_for(secret, command, text, signing));
    const auto answer = answer_of->wait(std::chrono::seconds(60));
    pw_fuzz::check(answer.has_value(), "every invoke is answered");
    pw_fuzz::check(answer_of->answer_count() == 1, "every invoke is answered once");
    pending.push_back(std::move(answer_of));
    if (answer->kind != vellan::Answer::Kind::resolved) {
      continue;
    }
    const auto envelope = nlohmann::json::parse(answer->text, nullptr, false);
    pw_fuzz::check(envelope.is_object() && envelope.contains("status"),
                   "the answer is an envelope");
    const bool success = envelope["status"] == "success";
    if (signing != Signing::kValid) {
      pw_fuzz::check(!success, "an unsigned call never succeeds");
    }
    if (success && command == kDeclare) {
      pelliward::EmbeddedOrigins stored;
      pelliward::load_stored_origins(stored, directory);
      pw_fuzz::check(stored.list == pelliward::embedded_origin_list(*state->embedded_origins),
                     "the stored file loads equal to the list in memory");
    }
  }
  for (const auto& each : pending) {
    pw_fuzz::check(each->answer_count() == 1, "no invoke is answered twice");
  }
  return 0;
}
