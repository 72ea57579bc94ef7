#pragma once
// The monotonic clock behind the replay cache and the activation store: the system's uptime
// clock, which stands still while the computer sleeps, so a suspended laptop does not expire
// everything at once on waking. Tests hand in a clock of their own.

#include <chrono>
#include <functional>

namespace pelliward {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// CLOCK_MONOTONIC read directly (not CLOCK_BOOTTIME, which counts suspended time), on the same
// scale as std::chrono::steady_clock.
[[nodiscard]] std::chrono::steady_clock::time_point uptime_now() noexcept;

}  // namespace pelliward
