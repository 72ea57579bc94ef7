#pragma once
// native_open_external: opens https, mailto and tel links with the desktop's default handler.
// Links back into the web application belong in the main window and are refused.

#include <expected>
#include <platform/url.hpp>
#include <string_view>

#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "protocol.hpp"

namespace vellan {
class Opener;
}

namespace pelliward {

struct AppState;

inline constexpr std::size_t kMaxExternalUrlBytes = 4096;

// https, mailto or tel, without user name or password.
[[nodiscard]] bool is_external_url(const platform::url::Url& url) noexcept;

[[nodiscard]] std::expected<OpenExternalRequest, NativeError> read_open_external_request(
    std::string_view text);

// Hands the serialised URL to the opener; INTERNAL when the opener fails (its text is dropped).
[[nodiscard]] std::expected<void, NativeError> open_in_browser(vellan::Opener& opener,
                                                               std::string_view url);

// The whole command after the dispatcher. Runs on the invoke's thread; calls the opener there.
[[nodiscard]] NullCommandResult native_open_external(const BridgeCall& call, const AppState& state,
                                                     vellan::Opener& opener);

}  // namespace pelliward
