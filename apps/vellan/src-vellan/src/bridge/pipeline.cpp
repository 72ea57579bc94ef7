/*
 * Authenticates bridge calls and checks protocol levels. authenticate_bridge_call runs the chain:
 * it parses the caller's URL, splits the payload, reads the proof and compares it with a MAC over
 * the command and request text; the first error ends the chain and is passed on. The intermediate
 * pointers and views refer into the payload, which must outlive them. The parsed URL and the keyed
 * MAC are kept per thread and so need no lock. The protocol gate is separate from this chain.
 */
#include "bridge/pipeline.hpp"

#include <algorithm>
#include <array>
#include <platform/crypto.hpp>
#include <utility>

#include "app/app_identity.hpp"

namespace pelliward {
namespace {

constexpr std::uint16_t kHttpsPort = 443;
constexpr std::size_t kNonceHexLength = 64;

std::unexpected<NativeError> fail(NativeErrorCode code) {
  return std::unexpected(make_native_error(code, false));
}

bool trusted(const CallerUrl& caller) {
  return caller && is_trusted_app_origin(*caller);
}

struct GateEntry {
  std::string_view command;
  std::uint16_t level;
};

constexpr std::array<GateEntry, 6> kGates = {{
    {"native_prepare_remote_notifications", 1},
    {"native_exchange_installation", 1},
    {"native_revoke_installation", 1},
    {"native_revoke_stored_installation", 2},
    {"native_present_desktop_notification", 3},
    {"native_declare_embedded_origins", 5},
}};

// Keying the MAC hashes two of the proof's six blocks. A launch has one secret, so each thread
// keeps a MAC keyed with the secret it last checked a proof against (told apart in constant
// time); finish() leaves it keyed for the next proof.
platform::crypto::HmacSha256& mac_keyed_with(SecretView key) {
  // Holds a copy of the secret beside the MAC keyed with it. It cannot be copied, and the secret
  // is wiped when the thread ends.
  struct Keyed {
    Keyed() = default;
    Keyed(const Keyed&) = delete;
    Keyed& operator=(const Keyed&) = delete;
    ~Keyed() { platform::crypto::wipe(secret); }

    std::array<std::uint8_t, kBridgeSecretSize> secret{};
    std::optional<platform::crypto::HmacSha256> mac;
  };
  thread_local Keyed keyed;
  // The stored secret means nothing until a MAC exists, so that is tested first. Secret and MAC
  // are then replaced together; if only one changed, a later match would return a MAC with the
  // wrong key.
  if (!keyed.mac || !platform::crypto::constant_time_equal(keyed.secret, key)) {
    std::copy(key.begin(), key.end(), keyed.secret.begin());
    keyed.mac.emplace(key);
  }
  return *keyed.mac;
}

}  // namespace

CallerUrl parse_caller_url(std::string_view text) {
  struct Last {
    std::string text;
    CallerUrl url;
  };
  thread_local std::optional<Last> last;
  // Only an identical text reuses the result. A failed parse is kept as well, as an absent URL, so
  // repeating a bad text does not parse it again.
  if (!last || last->text != text) {
    CallerUrl url;
    if (auto parsed = platform::url::parse(text)) {
      url = std::move(*parsed);
    }
    last = Last{std::string(text), std::move(url)};
  }
  return last->url;
}

bool is_trusted_app_origin(const platform::url::Url& url) noexcept {
  if (url.scheme != "https") {
    return false;
  }
  // An exact comparison: unlike points_into_app, no trailing dot is dropped here.
  if (!url.host || url.host->text != kAppHost) {
    return false;
  }
  if (platform::url::effective_port(url) != kHttpsPort) {
    return false;
  }
  // A password that is present but empty still counts as a credential and is refused.
  return url.username.empty() && !url.password.has_value();
}

std::expected<BridgeArgs, NativeError> split_bridge_args(const CallerUrl& caller,
                                                         const nlohmann::json& payload) {
  // Each step tests the origin itself, so it also holds when a step is called outside the chain.
  if (!trusted(caller)) {
    return fail(NativeErrorCode::kUnauthorizedOrigin);
  }
  if (!payload.is_object()) {
    return fail(NativeErrorCode::kInvalidArgument);
  }
  BridgeArgs args;
  // A missing member is no error yet: its pointer stays null and read_bridge_proof chooses the
  // answer.
  if (const auto it = payload.find("request"); it != payload.end()) {
    args.request = &*it;
  }
  if (const auto it = payload.find("proof"); it != payload.end()) {
    args.proof = &*it;
  }
  return args;
}

std::expected<ProofedRequest, NativeError> read_bridge_proof(const CallerUrl& caller,
                                                             const BridgeArgs& args) {
  if (!trusted(caller)) {
    return fail(NativeErrorCode::kUnauthorizedOrigin);
  }
  if (args.proof == nullptr) {
    return fail(NativeErrorCode::kInvalidProof);
  }
  const nlohmann::json& proof = *args.proof;
  const nlohmann::json* nonce = nullptr;
  // Two shapes are accepted, {"nonce": "..."} and ["..."]. The size test refuses a proof with
  // anything beside the nonce.
  if (proof.is_object() && proof.size() == 1 && proof.contains("nonce")) {
    nonce = &proof.at("nonce");
  } else if (proof.is_array() && proof.size() == 1) {
    nonce = &proof.at(0);
  }
  if (nonce == nullptr || !nonce->is_string()) {
    return fail(NativeErrorCode::kInvalidProof);
  }
  if (args.request == nullptr || !args.request->is_string()) {
    return fail(NativeErrorCode::kInvalidArgument);
  }
  return ProofedRequest{args.request->get_ref<const std::string&>(),
                        nonce->get_ref<const std::string&>()};
}

std::expected<void, NativeError> verify_bridge_proof(const CallerUrl& caller, SecretView key,
                                                     std::string_view command,
                                                     std::string_view request_text,
                                                     std::string_view nonce) {
  if (!trusted(caller)) {
    return fail(NativeErrorCode::kUnauthorizedOrigin);
  }
  // 64 hex digits decode to 32 bytes, the length of a SHA-256 digest. The nonce is thus the MAC
  // itself, and other lengths are refused before decoding.
  if (nonce.size() != kNonceHexLength) {
    return fail(NativeErrorCode::kInvalidProof);
  }
  // Strict lower-case decoding happens before any hashing.
  const auto claimed = platform::crypto::hex_decode(nonce);
  if (!claimed) {
    return fail(NativeErrorCode::kInvalidProof);
  }
  platform::crypto::HmacSha256& mac = mac_keyed_with(key);
  // The zero bytes mark where one field ends. Without them, command "ab" with text "c" would hash
  // the same bytes as command "a" with text "bc".
  constexpr std::array<std::uint8_t, 1> kZero = {0};
  mac.update(PROOF_DOMAIN_TAG);
  mac.update(kZero);
  mac.update(command);
  mac.update(kZero);
  mac.update(request_text);
  const platform::crypto::Digest expected = mac.finish();
  // Compared in constant time, so the duration does not tell how many leading bytes agree.
  if (!platform::crypto::constant_time_equal(expected, *claimed)) {
    return fail(NativeErrorCode::kInvalidProof);
  }
  return {};
}

std::expected<std::string, NativeError> authenticate_bridge_call(
    const std::expected<std::string, std::string>& current_url, const nlohmann::json& payload,
    SecretView key, std::string_view command) {
  if (!current_url) {
    return fail(NativeErrorCode::kInternal);
  }
  const CallerUrl caller = parse_caller_url(*current_url);
  auto args = split_bridge_args(caller, payload);
  if (!args) {
    return std::unexpected(std::move(args.error()));
  }
  auto proofed = read_bridge_proof(caller, *args);
  if (!proofed) {
    return std::unexpected(std::move(proofed.error()));
  }
  if (auto verified =
          verify_bridge_proof(caller, key, command, proofed->request_text, proofed->nonce);
      !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  // Copied because request_text is only a view into the payload.
  return std::string(proofed->request_text);
}

std::optional<std::uint16_t> protocol_gate_level(std::string_view command) noexcept {
  for (const auto& gate : kGates) {
    if (gate.command == command) {
      return gate.level;
    }
  }
  return std::nullopt;
}

std::expected<void, NativeError> check_protocol_gate(
    const std::atomic<bool>& handshake_complete, const std::atomic<std::uint16_t>& negotiated_minor,
    std::uint16_t level) {
  // The flag is loaded first, so a thread that sees it set also sees a minor stored before it.
  // With level 3, minor 2 is refused and minor 3 passes.
  if (!handshake_complete.load() || negotiated_minor.load() < level) {
    return fail(NativeErrorCode::kProtocolMismatch);
  }
  return {};
}

}  // namespace pelliward
