#pragma once
// Remembers recent request ids so that a captured bridge call cannot be sent twice. An id is
// remembered for REPLAY_TTL after its first use or until REPLAY_CAPACITY newer ids push it out.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <platform/uuid.hpp>
#include <unordered_map>
#include <utility>

#include "app/monotonic_clock.hpp"
#include "bridge/native_error.hpp"

namespace pelliward {

inline constexpr std::chrono::seconds REPLAY_TTL{600};
inline constexpr std::size_t REPLAY_CAPACITY = 64;

struct ReplayCache {
  using Duration = std::chrono::steady_clock::duration;

  explicit ReplayCache(MonotonicClock clock_source = uptime_now)
      : clock(std::move(clock_source)), base_instant(clock()) {}

  std::deque<std::pair<platform::uuid::Uuid, Duration>> seen_order;
  std::unordered_map<platform::uuid::Uuid, Duration> seen_ids;
  Duration ttl = REPLAY_TTL;
  MonotonicClock clock;
  std::chrono::steady_clock::time_point base_instant;
  std::size_t capacity = REPLAY_CAPACITY;
};

// The `replay_cache` field of the application state.
struct SharedReplayCache {
  explicit SharedReplayCache(ReplayCache initial) : cache(std::move(initial)) {}
  std::mutex mutex;
  ReplayCache cache;
};

// Records the id, or answers REPLAYED when it is still remembered. Holds the cache's mutex only
// while it decides and records (no other lock, no I/O); the REPLAYED error is built after it is
// released. Any thread.
[[nodiscard]] std::expected<void, NativeError> check_replay(SharedReplayCache& shared,
                                                            const platform::uuid::Uuid& id);

}  // namespace pelliward
