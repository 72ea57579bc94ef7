#pragma once
// The four installation and remote-notification commands. The desktop application has no
// remote-notification registration: each command authenticates and validates its request
// completely, passes the replay cache and its protocol gate, and then answers UNSUPPORTED.
// They run as tasks of the asynchronous runtime.

#include <expected>
#include <string_view>

#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "protocol.hpp"

namespace pelliward {

struct AppState;

inline constexpr std::size_t kMaxWorkspaceIdBytes = 100;
inline constexpr std::size_t kChallengeBytes = 43;

[[nodiscard]] std::expected<ExchangeInstallationRequest, NativeError>
read_exchange_installation_request(std::string_view text);
[[nodiscard]] std::expected<PrepareRemoteNotificationsRequest, NativeError>
read_prepare_remote_notifications_request(std::string_view text);
[[nodiscard]] std::expected<RevokeInstallationRequest, NativeError>
read_revoke_installation_request(std::string_view text);
[[nodiscard]] std::expected<RevokeStoredInstallationRequest, NativeError>
read_revoke_stored_installation_request(std::string_view text);

[[nodiscard]] NullCommandResult native_exchange_installation(const BridgeCall& call,
                                                             const AppState& state);
[[nodiscard]] NullCommandResult native_prepare_remote_notifications(const BridgeCall& call,
                                                                    const AppState& state);
[[nodiscard]] NullCommandResult native_revoke_installation(const BridgeCall& call,
                                                           const AppState& state);
[[nodiscard]] NullCommandResult native_revoke_stored_installation(const BridgeCall& call,
                                                                  const AppState& state);

}  // namespace pelliward
