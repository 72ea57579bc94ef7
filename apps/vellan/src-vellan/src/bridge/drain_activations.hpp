#pragma once
// native_drain_activations: hands the page every activation still waiting and forgets the ones
// it acknowledges. No protocol gate: it works before any handshake.

#include <expected>
#include <platform/json/writer.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "activations/activation_store.hpp"
#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "protocol.hpp"

namespace pelliward {

struct AppState;

using DrainCommandResult = CommandResult<std::vector<ActivationEnvelope>>;

[[nodiscard]] std::expected<DrainActivationsRequest, NativeError> read_drain_activations_request(
    std::string_view text);

// Holds the store's mutex only around the drain itself.
[[nodiscard]] DrainCommandResult native_drain_activations(const BridgeCall& call,
                                                          const AppState& state);

// The envelope with the waiting activations as its value, oldest first.
[[nodiscard]] std::expected<std::string, platform::json::WriteError> write_drain_result(
    const DrainCommandResult& result);

}  // namespace pelliward
