#pragma once
// Acting on accepted deep links: parked for the bootstrap page while the launch is still under
// way, otherwise a navigation of the main window or, once the page has completed a handshake,
// an activation queued and announced to it. Rejected links are dropped without a word.
// Lock order: `pending_launch`, then `activations`.

#include <optional>
#include <platform/url.hpp>
#include <span>
#include <string>
#include <vector>
#include <vellan/app.hpp>

namespace pelliward {

struct AppState;

// Acts on the first link of the list that is accepted; the rest are ignored. Any thread.
void handle_deep_links(vellan::App& app, const AppState& state,
                       std::span<const platform::url::Url> links);

// The listener of "deep-link://new-url": a JSON array of URL strings, each of which must parse;
// anything else is ignored.
void on_deep_link_event(vellan::App& app, const AppState& state,
                        const vellan::EventPayload& payload);

// The links of a list of URL texts, or none when one of them does not parse.
[[nodiscard]] std::optional<std::vector<platform::url::Url>> parse_links(
    const std::vector<std::string>& texts);

}  // namespace pelliward
