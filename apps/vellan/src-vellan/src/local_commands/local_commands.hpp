#pragma once
// The local commands of the bootstrap page. They take no proof and no request: their one guard
// is that the calling page is on the local asset origin. They answer with plain values or
// reject with one plain text. Called on the thread that delivers invokes.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vellan/invoke.hpp>

#include "bridge/replay_cache.hpp"

namespace pelliward {

struct AppState;

// The shortest time the launch screen shows, counted from `launch_started`.
inline constexpr std::chrono::milliseconds LAUNCH_MIN_DURATION{1500};

// Milliseconds of launch screen left at `now` for a launch that started at `started`.
[[nodiscard]] std::uint64_t launch_remaining_ms(std::chrono::steady_clock::time_point started,
                                                std::chrono::steady_clock::time_point now);

// Answers `RuntimeInfo`; the first call from the bootstrap page starts the launch clock.
void get_runtime_info(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                      const AppState& state, const MonotonicClock& clock);
void get_runtime_info(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                      const AppState& state);

// Moves the calling web view to the web application, or to a parked deep-link target.
// While launch time is left (read on `clock`), the calling web view's launch overlay is first
// replaced with one that covers the next document until then.
// Takes `pending_launch`, then `activations` when the parked launch carries an activation.
void navigate_to_app(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                     const AppState& state, const MonotonicClock& clock);
void navigate_to_app(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                     const AppState& state);

// Restarts after an update the bootstrap page installed by hand. The updater is not part of
// this build, so past the origin check it always answers that updates are unavailable.
void restart_after_update(vellan::Invoke& invoke, const vellan::CallingWindow& window);

}  // namespace pelliward
