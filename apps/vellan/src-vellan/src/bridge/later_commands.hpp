#pragma once
// native_present_desktop_notification: its request is read and checked in full here, but the
// desktop notifications are not built yet, so after the whole pipeline it answers UNSUPPORTED.

#include <expected>
#include <string_view>

#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "protocol.hpp"

namespace pelliward {

struct AppState;

inline constexpr std::size_t MAX_NOTIFICATION_TITLE_BYTES = 160;
inline constexpr std::size_t MAX_NOTIFICATION_BODY_BYTES = 240;

[[nodiscard]] std::expected<PresentDesktopNotificationRequest, NativeError>
read_present_desktop_notification_request(std::string_view text);

[[nodiscard]] NullCommandResult native_present_desktop_notification(const BridgeCall& call,
                                                                    const AppState& state);

}  // namespace pelliward
