/*
 * Reads and validates the requests of four installation commands, then answers them as
 * unsupported. Each command passes its own name and reader to the shared pipeline, which
 * authenticates the call, runs the reader, and checks replay and the protocol gate before the
 * final answer. Every reader has the same shape: a typed read against the protocol's record table,
 * a copy into the request struct, then checks on the copied values. The exchange request takes a
 * longer path, because its enumeration values have two accepted spellings that must be made one
 * before the typed read.
 */
#include "bridge/installation.hpp"

#include <algorithm>
#include <platform/json.hpp>

#include "bridge/gated_command.hpp"
#include "bridge/request_limits.hpp"
#include "bridge/request_reader.hpp"

namespace pelliward {
namespace {

using platform::json::Value;

// The URL-safe base64 alphabet without the "=" of padding. Explicit ranges keep the answer
// independent of the locale.
bool is_challenge_byte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Adds a length limit to the general identifier rule: 100 bytes pass, 101 do not. The size counts
// bytes, not characters.
Validation validate_workspace_id(std::string_view workspace_id) {
  if (auto valid = validate_identifier(workspace_id); !valid) {
    return valid;
  }
  if (workspace_id.size() > kMaxWorkspaceIdBytes) {
    return invalid_argument();
  }
  return {};
}

// An enumeration value may also be written as {"<name>": null}; rewrite it to the plain string
// so that the typed read sees one shape.
void unwrap_enum_object(Value& slot) {
  // {"rotate": null} becomes "rotate". An object with two members, or with a value other than
  // null, stays as it is and is left to the typed read.
  if (slot.is_object() && slot.size() == 1 && slot.begin().value().is_null()) {
    // The new value is built from the key before the assignment discards the object that owns that
    // key.
    slot = Value(slot.begin().key());
  }
}

// A record may arrive as an object with named members or as an array with members by position, so
// both forms are handled. A missing member or a shorter array is left untouched for the typed read
// to judge.
void unwrap_enum_members(Value& value, std::string_view name, std::size_t position) {
  if (value.is_object()) {
    if (const auto it = value.find(std::string(name)); it != value.end()) {
      unwrap_enum_object(*it);
    }
  } else if (value.is_array() && value.size() > position) {
    unwrap_enum_object(value[position]);
  }
}

// Takes the index from the protocol's member table, so the array form follows the table if its
// order changes. A name that is not in the table gives the table's size.
std::size_t member_position(std::string_view name) {
  const auto& members = protocol::kExchangeInstallationMembers;
  const auto* const it = std::find_if(members.begin(), members.end(),
                                      [name](const auto& member) { return member.name == name; });
  return static_cast<std::size_t>(it - members.begin());
}

// Does its own limit check, parse and typed read, since the unwrapping has to happen between the
// last two. The limit check comes first, so text that breaks it is never parsed.
std::expected<Value, NativeError> read_exchange_value(std::string_view text) {
  if (auto limited = check_request_text(text); !limited) {
    return std::unexpected(std::move(limited.error()));
  }
  auto parsed = platform::json::parse_strict(text);
  if (!parsed) {
    return invalid_argument();
  }
  unwrap_enum_members(*parsed, "action", member_position("action"));
  unwrap_enum_members(*parsed, "environment", member_position("environment"));
  auto value = platform::json::read_record_value(*parsed, protocol::kExchangeInstallationRequest);
  if (!value) {
    return invalid_argument();
  }
  return std::move(*value);
}

}  // namespace

std::expected<ExchangeInstallationRequest, NativeError> read_exchange_installation_request(
    std::string_view text) {
  auto value = read_exchange_value(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  ExchangeInstallationRequest request;
  try {
    request.request_id = string_member(*value, "requestId");
    request.user_id = string_member(*value, "userId");
    request.workspace_id = string_member(*value, "workspaceId");
    request.challenge = string_member(*value, "challenge");
    // This mapping refuses nothing: any text but "rotate" gives kRegister, and below any text but
    // "production" gives kSandbox. A new enumeration value in the protocol therefore needs a case
    // here.
    request.action = string_member(*value, "action") == "rotate" ? InstallationAction::kRotate
                                                                 : InstallationAction::kRegister;
    request.environment = string_member(*value, "environment") == "production"
                              ? ApnsEnvironment::kProduction
                              : ApnsEnvironment::kSandbox;
    request.installation_id = optional_string_member(*value, "installationId");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  if (!validate_uuid(request.request_id) || !validate_uuid(request.user_id) ||
      !validate_workspace_id(request.workspace_id)) {
    return invalid_argument();
  }
  // The length must be exactly 43 bytes, neither more nor less, and is compared before the bytes
  // are scanned.
  if (request.challenge.size() != kChallengeBytes ||
      !std::all_of(request.challenge.begin(), request.challenge.end(), is_challenge_byte)) {
    return invalid_argument();
  }
  const bool rotate = request.action == InstallationAction::kRotate;
  // Rotation needs the id of an existing installation, in valid UUID form. Registration must not
  // carry one, so even a well-formed id is refused there. The presence test stands before the
  // dereference.
  if (rotate ? !request.installation_id || !validate_uuid(*request.installation_id)
             : request.installation_id.has_value()) {
    return invalid_argument();
  }
  return request;
}

std::expected<PrepareRemoteNotificationsRequest, NativeError>
read_prepare_remote_notifications_request(std::string_view text) {
  auto value = read_request_value(text, protocol::kPrepareRemoteNotificationsRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  PrepareRemoteNotificationsRequest request;
  try {
    request.request_id = string_member(*value, "requestId");
    request.user_id = string_member(*value, "userId");
    request.workspace_id = string_member(*value, "workspaceId");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  // One shared error for all three fields: the answer does not tell which of them was wrong.
  if (!validate_uuid(request.request_id) || !validate_uuid(request.user_id) ||
      !validate_workspace_id(request.workspace_id)) {
    return invalid_argument();
  }
  return request;
}

std::expected<RevokeInstallationRequest, NativeError> read_revoke_installation_request(
    std::string_view text) {
  auto value = read_request_value(text, protocol::kRevokeInstallationRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  RevokeInstallationRequest request;
  try {
    request.request_id = string_member(*value, "requestId");
    request.user_id = string_member(*value, "userId");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  if (!validate_uuid(request.request_id) || !validate_uuid(request.user_id)) {
    return invalid_argument();
  }
  return request;
}

std::expected<RevokeStoredInstallationRequest, NativeError> read_revoke_stored_installation_request(
    std::string_view text) {
  auto value = read_request_value(text, protocol::kRevokeStoredInstallationRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  RevokeStoredInstallationRequest request;
  try {
    request.request_id = string_member(*value, "requestId");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  // The request names no user or workspace, so its own id is the one field to check.
  if (!validate_uuid(request.request_id)) {
    return invalid_argument();
  }
  return request;
}

NullCommandResult native_exchange_installation(const BridgeCall& call, const AppState& state) {
  // The name serves twice in the pipeline, for authentication and for looking up the gate level,
  // so it must be this command's exact name.
  return answer_unsupported_after_pipeline(call, state, "native_exchange_installation",
                                           read_exchange_installation_request);
}

NullCommandResult native_prepare_remote_notifications(const BridgeCall& call,
                                                      const AppState& state) {
  return answer_unsupported_after_pipeline(call, state, "native_prepare_remote_notifications",
                                           read_prepare_remote_notifications_request);
}

NullCommandResult native_revoke_installation(const BridgeCall& call, const AppState& state) {
  return answer_unsupported_after_pipeline(call, state, "native_revoke_installation",
                                           read_revoke_installation_request);
}

NullCommandResult native_revoke_stored_installation(const BridgeCall& call, const AppState& state) {
  return answer_unsupported_after_pipeline(call, state, "native_revoke_stored_installation",
                                           read_revoke_stored_installation_request);
}

}  // namespace pelliward
