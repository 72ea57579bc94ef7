#pragma once
// The request reader of native_present_desktop_notification; the command itself is in
// notifications/desktop_notifications.

#include <expected>
#include <string_view>

#include "bridge/native_error.hpp"
#include "protocol.hpp"

namespace pelliward {

inline constexpr std::size_t MAX_NOTIFICATION_TITLE_BYTES = 160;
inline constexpr std::size_t MAX_NOTIFICATION_BODY_BYTES = 240;

[[nodiscard]] std::expected<PresentDesktopNotificationRequest, NativeError>
read_present_desktop_notification_request(std::string_view text);

}  // namespace pelliward
