#pragma once
// The checks every bridge command passes before its action: the caller must be the web
// application at its production origin, the call must carry a proof made with this launch's
// secret, and the request text must be bounded before anything parses it. Each check is a plain
// function over the values its caller hands in; none of them writes an answer.

#include <atomic>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <platform/url.hpp>
#include <span>
#include <string>
#include <string_view>

#include "bridge/native_error.hpp"

namespace pelliward {

// A fixed label that keeps bridge proofs apart from any other use of the secret; the bridge
// script signs with the same text.
inline constexpr std::string_view PROOF_DOMAIN_TAG = "pelliward-bridge-v2";
static_assert(PROOF_DOMAIN_TAG.size() == 19);

inline constexpr std::size_t kBridgeSecretSize = 32;
using SecretView = std::span<const std::uint8_t, kBridgeSecretSize>;

// https, exactly the production app host, port 443 (explicit or default), no credentials.
[[nodiscard]] bool is_trusted_app_origin(const platform::url::Url& url) noexcept;

// The caller's current URL as the checks see it: absent when it did not parse (never trusted).
using CallerUrl = std::optional<platform::url::Url>;

// `text` parsed as a caller's URL. Any thread. A page calls again and again from the same URL, so
// the last text parsed on each thread is kept with its result (parsing depends on the text alone).
[[nodiscard]] CallerUrl parse_caller_url(std::string_view text);

// Members of the payload the split was made from, which must outlive it; null when absent.
struct BridgeArgs {
  const nlohmann::json* request = nullptr;
  const nlohmann::json* proof = nullptr;
};

// Texts inside the payload the proof was read from.
struct ProofedRequest {
  std::string_view request_text;
  std::string_view nonce;
};

[[nodiscard]] std::expected<BridgeArgs, NativeError> split_bridge_args(
    const CallerUrl& caller, const nlohmann::json& payload);

// The proof is read before the request, so a call that is bad in both answers INVALID_PROOF.
[[nodiscard]] std::expected<ProofedRequest, NativeError> read_bridge_proof(const CallerUrl& caller,
                                                                           const BridgeArgs& args);

// `command` is the name the dispatcher matched, never text from the payload.
[[nodiscard]] std::expected<void, NativeError> verify_bridge_proof(const CallerUrl& caller,
                                                                   SecretView key,
                                                                   std::string_view command,
                                                                   std::string_view request_text,
                                                                   std::string_view nonce);

// Steps 1 to 4 in order: the caller's current URL (INTERNAL when the shell could not tell it),
// the payload split, the proof read and the proof check. Gives the authenticated request text.
[[nodiscard]] std::expected<std::string, NativeError> authenticate_bridge_call(
    const std::expected<std::string, std::string>& current_url, const nlohmann::json& payload,
    SecretView key, std::string_view command);

// The lowest negotiated minor a command needs; absent for ungated commands.
[[nodiscard]] std::optional<std::uint16_t> protocol_gate_level(std::string_view command) noexcept;

// PROTOCOL_MISMATCH unless a handshake completed at `level` or above. Reads the flag first.
[[nodiscard]] std::expected<void, NativeError> check_protocol_gate(
    const std::atomic<bool>& handshake_complete, const std::atomic<std::uint16_t>& negotiated_minor,
    std::uint16_t level);

}  // namespace pelliward
