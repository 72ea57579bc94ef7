/*
 * Turns a page's list of origin texts into the shared pattern list and its stored copy. The
 * request reader validates the JSON, the id and the origins; the command then parses the origins
 * again, compares them with the current list and replaces it only on a difference. Comparison,
 * replacement and writing happen under one hold of the list lock, so two declarations cannot
 * interleave.
 */
#include "bridge/declare_origins.hpp"

#include <mutex>
#include <shared_mutex>

#include "app/app_state.hpp"
#include "bridge/embedded_origins.hpp"
#include "bridge/gated_command.hpp"
#include "bridge/pipeline.hpp"
#include "bridge/request_reader.hpp"
#include "bridge/validators.hpp"

namespace pelliward {
namespace {

constexpr std::string_view kCommand = "native_declare_embedded_origins";

}  // namespace

std::expected<DeclareEmbeddedOriginsRequest, NativeError> read_declare_origins_request(
    std::string_view text) {
  auto value = read_request_value(text, protocol::kDeclareEmbeddedOriginsRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  DeclareEmbeddedOriginsRequest request;
  try {
    request.request_id = string_member(*value, "requestId");
    request.origins = string_array_member(*value, "origins");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  // The patterns parsed here are dropped; the request carries only the texts.
  if (!validate_uuid(request.request_id) || !parse_origin_patterns(request.origins)) {
    return invalid_argument();
  }
  return request;
}

NullCommandResult native_declare_embedded_origins(const BridgeCall& call, const AppState& state) {
  auto request = pass_bridge_steps(call, state, kCommand, read_declare_origins_request);
  if (!request) {
    return std::move(request.error());
  }
  const std::string& request_id = request->request_id;
  auto patterns = parse_origin_patterns(request->origins);
  if (!patterns) {
    return null_failure(request_id, make_native_error(NativeErrorCode::kInvalidArgument, false));
  }

  EmbeddedOrigins& origins = *state.embedded_origins;
  const std::unique_lock list_lock(origins.list_mutex);
  // The length test is needed because the comparison covers only the first entries: [A] against
  // [A, B] matches at count 1. Order counts, so [B, A] replaces [A, B].
  if (patterns->size() == origins.list.size() &&
      origin_lists_equal(*patterns, origins.list, patterns->size())) {
    return null_success(request_id);
  }
  origins.list = std::move(*patterns);
  // Lock order: the list before the directory. The file is written under both so that a
  // navigation decision made meanwhile sees the list only once it is stored.
  const std::shared_lock directory_lock(origins.directory_mutex);
  // Unset until load_stored_origins has run; until then the new list lives in memory only.
  if (origins.data_directory) {
    persist_embedded_origins(origins.list, *origins.data_directory);
  }
  return null_success(request_id);
}

}  // namespace pelliward
