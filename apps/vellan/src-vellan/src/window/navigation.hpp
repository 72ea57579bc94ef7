#pragma once
// The navigation policy's pure part: which URLs may load in the main window, which belong to the
// system's handlers, and which are refused. Pure functions; any thread, no locks.

#include <cstdint>
#include <platform/url.hpp>
#include <span>
#include <string_view>

#include "bridge/embedded_origins.hpp"

namespace pelliward {

// The host of Cloudflare's challenge pages, which may load inside the main window.
inline constexpr std::string_view CHALLENGE_HOST = "challenges.cloudflare.com";

enum class NavigationDecision : std::uint8_t {
  Allow = 0,           // may load in the main window
  OpenExternally = 1,  // belongs to the system browser, mail or phone handler
  Block = 2,           // refused
};

// The shell's local asset origin, "vellan" with host "localhost", the only origin the built-in
// pages are served from. Nothing else of the URL is looked at. "http://vellan.localhost" is a
// foreign origin: every *.localhost name reaches this machine, where any process may serve it.
[[nodiscard]] bool is_local_asset_origin(const platform::url::Url& url) noexcept;

// Sorts a URL; the first matching rule decides. `declared` is a copy of the declared embedded
// origins (empty for new-window requests, where they never count).
[[nodiscard]] NavigationDecision classify_navigation(const platform::url::Url& url,
                                                     std::span<const OriginPattern> declared);

}  // namespace pelliward
