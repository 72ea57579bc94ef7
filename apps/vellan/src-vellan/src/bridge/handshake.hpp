#pragma once
// native_handshake: agrees on the protocol minor with the page and opens the protocol gate until
// the next page load. Runs inline on the thread that delivers the invoke.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <platform/json/writer.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_identity.hpp"
#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "protocol.hpp"

namespace pelliward {

struct AppState;

// Contract revisions of lower minors the page may still know, with the minor each stands for.
struct KnownFingerprint {
  std::string_view fingerprint;
  std::uint16_t minor;
};
inline constexpr std::array<KnownFingerprint, 7> KNOWN_CONTRACT_FINGERPRINTS = {{
    {"c67045e790fbf23a67dbe42934d6347b22e87073e9730d3cb71ce13aac08c931", 4},
    {"674a5e54f7d81ed8017a347ae838cb9adbb30b0dd6ece476b854f013afa441a1", 4},
    {"6f2ff1ee220d66b25f19f596ecea11eecc981d5d46c60c9f0915f16f28e1a28d", 3},
    {"1ef7b9bb6dff57fb4fdd4e5c7a91d07ddf53ac83c43b817014fc4363407fa154", 3},
    {"73c7b72322e92a6d544e93010424d2480b0d66310bd2b9d069fe31c57c15abd8", 2},
    {"e5086491831ff563e95e1fc893bbfee44f82b1fa2cef66377eee55ee3584f579", 1},
    {"3b967c96df3ba5eee30f9e80db4a104b6414c1e3fcfdee353961b2bcdb155e64", 0},
}};

struct HandshakeReady {
  std::string request_id;
  std::uint16_t minor = 0;
  std::string contract_fingerprint;
};

struct HandshakeUpgradeRequired {
  std::string request_id;
};

using HandshakeResult = std::variant<HandshakeReady, HandshakeUpgradeRequired>;

struct Negotiated {
  std::uint16_t minor = 0;
  std::string fingerprint;

  friend bool operator==(const Negotiated&, const Negotiated&) = default;
};

[[nodiscard]] std::expected<HandshakeRequest, NativeError> read_handshake_request(
    std::string_view text);

// The highest minor among the fingerprints the page lists, or nothing (upgrade required) when
// the page does not speak major 2 or knows no fingerprint of ours.
[[nodiscard]] std::optional<Negotiated> negotiate(std::span<const std::uint16_t> supported_majors,
                                                  std::span<const std::string> known_fingerprints,
                                                  std::string_view current_fingerprint);

// The whole command after the dispatcher: pipeline, reader, replay check, negotiation and the
// protocol-state update. `current_fingerprint` is the compiled-in document's fingerprint in
// production; one that is not 64 lower-case hexadecimal characters answers INTERNAL.
[[nodiscard]] CommandResult<HandshakeResult> native_handshake(const BridgeCall& call,
                                                              const AppState& state,
                                                              std::string_view current_fingerprint);

[[nodiscard]] std::expected<std::string, platform::json::WriteError> write_handshake_result(
    const CommandResult<HandshakeResult>& result);

}  // namespace pelliward
