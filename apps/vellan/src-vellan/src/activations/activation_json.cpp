/*
 * Turns an envelope into JSON through a streaming writer, so the order of the calls is the order
 * of the members in the text. `activation_json` wraps `write_activation` for a single object,
 * while a caller with its own writer can place the object inside a larger document.
 */
#include "activations/activation_json.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace pelliward {
namespace {

void write_target(platform::json::Writer& writer, const ActivationTarget& target) {
  writer.begin_object();
  // The variant has two alternatives, so a target that is not a path must be a notification; a
  // third would make the `std::get` below throw.
  if (const auto* path = std::get_if<PathTarget>(&target)) {
    writer.key("kind").string("path").key("path").string(path->path);
  } else {
    const auto& notification = std::get<NotificationTarget>(target);
    writer.key("kind").string("notification");
    writer.key("eventId").string(notification.event_id);
    writer.key("workspaceId").string(notification.workspace_id);
    const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 5> optional{{
        {"connectedAccountId", &notification.connected_account_id},
        {"chatId", &notification.chat_id},
        {"messageId", &notification.message_id},
        {"ticketId", &notification.ticket_id},
        {"reminderId", &notification.reminder_id},
    }};
    for (const auto& [name, value] : optional) {
      // Presence decides, not content: an optional that holds an empty string is still written.
      if (value->has_value()) {
        writer.key(name).string(**value);
      }
    }
  }
  writer.end_object();
}

}  // namespace

void write_activation(platform::json::Writer& writer, const ActivationEnvelope& envelope) {
  writer.begin_object();
  writer.key("activationId").string(envelope.activation_id);
  writer.key("kind").string(envelope.kind == ActivationKind::kDeepLink ? "deepLink"
                                                                       : "notification");
  writer.key("receivedAtUnixMs").unsigned_integer(envelope.received_at_unix_ms);
  writer.key("target");
  write_target(writer, envelope.target);
  writer.end_object();
}

std::expected<std::string, platform::json::WriteError> activation_json(
    const ActivationEnvelope& envelope) {
  platform::json::Writer writer;
  write_activation(writer, envelope);
  // The write calls report nothing on the way; an error surfaces only here, where the writer is
  // given up.
  return std::move(writer).finish();
}

}  // namespace pelliward
