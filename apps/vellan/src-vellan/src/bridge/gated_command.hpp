#pragma once
// The pipeline of a null-valued bridge command whose action needs nothing between reading the
// request and recording its id.

#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/app_state.hpp"
#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "bridge/pipeline.hpp"
#include "bridge/validators.hpp"

namespace pelliward {

// Runs steps 1 to 8 of a null-valued bridge command: authenticate, read with `reader` (request
// text to a request record with a `request_id`), record the request id, pass the command's
// gate. Gives the request, or the failure answer to send.
template <class Reader>
[[nodiscard]] auto pass_bridge_steps(const BridgeCall& call, const AppState& state,
                                     std::string_view command, Reader reader)
    -> std::expected<std::remove_cvref_t<decltype(*reader(std::string_view{}))>,
                     NullCommandResult> {
  auto text =
      authenticate_bridge_call(call.current_url, call.payload, *state.bridge_secret, command);
  if (!text) {
    return std::unexpected(null_failure("", std::move(text.error())));
  }
  auto request = reader(*text);
  if (!request) {
    return std::unexpected(null_failure("", std::move(request.error())));
  }
  const std::string& request_id = request->request_id;
  const auto id = validate_uuid(request_id);
  if (!id) {
    return std::unexpected(null_failure("", id.error()));
  }
  if (auto fresh = check_replay(*state.replay_cache, *id); !fresh) {
    return std::unexpected(null_failure(request_id, std::move(fresh.error())));
  }
  if (const std::optional<std::uint16_t> level = protocol_gate_level(command)) {
    if (auto gate = check_protocol_gate(*state.handshake_complete, *state.negotiated_minor, *level);
        !gate) {
      return std::unexpected(null_failure(request_id, std::move(gate.error())));
    }
  }
  return std::move(*request);
}

// Runs steps 1 to 8 and answers UNSUPPORTED when all of them pass.
template <class Reader>
[[nodiscard]] NullCommandResult answer_unsupported_after_pipeline(const BridgeCall& call,
                                                                  const AppState& state,
                                                                  std::string_view command,
                                                                  Reader reader) {
  auto request = pass_bridge_steps(call, state, command, reader);
  if (!request) {
    return std::move(request.error());
  }
  return null_failure(request->request_id, make_native_error(NativeErrorCode::kUnsupported, false));
}

}  // namespace pelliward
