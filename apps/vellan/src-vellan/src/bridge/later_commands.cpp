/*
 * Reads a desktop notification request in two stages, a typed read against the protocol's record
 * table and then checks on identifiers and display text, with a violation in the second stage
 * answered as an invalid argument.
 */
#include "bridge/later_commands.hpp"

#include "bridge/request_reader.hpp"
#include "bridge/validators.hpp"

namespace pelliward {

std::expected<PresentDesktopNotificationRequest, NativeError>
read_present_desktop_notification_request(std::string_view text) {
  auto value = read_request_value(text, protocol::kPresentDesktopNotificationRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  PresentDesktopNotificationRequest request;
  try {
    request.request_id = string_member(*value, "requestId");
    request.event_id = string_member(*value, "eventId");
    request.workspace_id = string_member(*value, "workspaceId");
    request.title = optional_string_member(*value, "title");
    request.body = optional_string_member(*value, "body");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  if (!validate_uuid(request.request_id) || !validate_identifier(request.event_id) ||
      !validate_identifier(request.workspace_id)) {
    return invalid_argument();
  }
  // Title and body come together or not at all: a title alone is refused, while a request with
  // neither passes.
  if (request.title.has_value() != request.body.has_value()) {
    return invalid_argument();
  }
  // The check above guarantees that a present title means a present body, so both can be
  // dereferenced here.
  if (request.title) {
    if (!validate_display_text(*request.title, MAX_NOTIFICATION_TITLE_BYTES) ||
        !validate_display_text(*request.body, MAX_NOTIFICATION_BODY_BYTES)) {
      return invalid_argument();
    }
  }
  return request;
}

}  // namespace pelliward
