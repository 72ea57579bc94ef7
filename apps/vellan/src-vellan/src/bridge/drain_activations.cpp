/*
 * Serves a drain request from JSON text to JSON answer. The reader checks the ids, the command
 * calls drain_activations with them under the store's mutex, and the writer turns the returned
 * envelopes or the refusal into one object. The envelopes come out as a separate vector, so
 * writing them needs no lock.
 */
#include "bridge/drain_activations.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "activations/activation_json.hpp"
#include "activations/activations.hpp"
#include "bridge/gated_command.hpp"
#include "bridge/request_reader.hpp"

namespace pelliward {

std::expected<DrainActivationsRequest, NativeError> read_drain_activations_request(
    std::string_view text) {
  auto value = read_request_value(text, protocol::kDrainActivationsRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  DrainActivationsRequest request;
  try {
    request.request_id = string_member(*value, "requestId");
    request.acknowledge_activation_ids = string_array_member(*value, "acknowledgeActivationIds");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  // The count is capped before the duplicate search below, whose cost grows with its square.
  if (!validate_uuid(request.request_id) ||
      request.acknowledge_activation_ids.size() > protocol::kMaxAcknowledgedActivations) {
    return invalid_argument();
  }
  const auto& ids = request.acknowledge_activation_ids;
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    // Searches only the ids before this one: in [A, B, A] the third finds the first and the
    // request is refused, while a lone A meets an empty range.
    if (!validate_uuid(*it) || std::find(ids.begin(), it, *it) != it) {
      return invalid_argument();
    }
  }
  return request;
}

DrainCommandResult native_drain_activations(const BridgeCall& call, const AppState& state) {
  auto request =
      pass_bridge_steps(call, state, "native_drain_activations", read_drain_activations_request);
  if (!request) {
    NullCommandResult& refusal = request.error();
    // Moves the refusal into this command's result type; it relies on a refusal holding an error,
    // never a null success.
    return {std::move(refusal.request_id), std::unexpected(std::move(refusal.outcome.error()))};
  }
  std::vector<ActivationEnvelope> waiting;
  {
    const std::scoped_lock lock(state.activations->mutex);
    waiting = drain_activations(state.activations->store, request->acknowledge_activation_ids);
  }
  return {std::move(request->request_id), std::move(waiting)};
}

std::expected<std::string, platform::json::WriteError> write_drain_result(
    const DrainCommandResult& result) {
  platform::json::Writer writer;
  writer.begin_object();
  if (!result.outcome) {
    write_envelope_head(writer, result.request_id, &result.outcome.error());
  } else {
    write_envelope_head(writer, result.request_id, nullptr);
    // Written even when nothing waits, giving an empty array instead of a missing member.
    writer.key("value").begin_array();
    for (const ActivationEnvelope& envelope : *result.outcome) {
      write_activation(writer, envelope);
    }
    writer.end_array();
  }
  writer.end_object();
  return std::move(writer).finish();
}

}  // namespace pelliward
