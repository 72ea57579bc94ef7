#pragma once
// native_declare_embedded_origins: replaces the declared embedded origins as a whole and stores
// them when they changed. Runs inline on the thread that delivers the invoke.

#include <expected>
#include <string_view>

#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "protocol.hpp"

namespace pelliward {

struct AppState;

[[nodiscard]] std::expected<DeclareEmbeddedOriginsRequest, NativeError>
read_declare_origins_request(std::string_view text);

[[nodiscard]] NullCommandResult native_declare_embedded_origins(const BridgeCall& call,
                                                                const AppState& state);

}  // namespace pelliward
