#pragma once
// The activation record and the bounded store that queues activations until the page
// acknowledges them, remembers recent ids so that one activation is not handed over twice, and
// holds the ids of parked deep links. Records only; the operations are in activation_ids.hpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "app/monotonic_clock.hpp"

namespace pelliward {

inline constexpr std::size_t ACTIVATION_CAPACITY = 32;
inline constexpr std::chrono::seconds ACTIVATION_TTL{600};
inline constexpr std::size_t REMEMBERED_ID_CAPACITY = 64;
// An acknowledged id stays remembered this long after it was recorded, so a repeat of the same
// deep link right after its drain is still recognised.
inline constexpr std::chrono::seconds REMEMBERED_ID_GRACE{5};
inline constexpr std::size_t MAX_ACTIVATION_PATH_BYTES = 4096;

enum class ActivationKind : std::uint8_t { kDeepLink, kNotification };

struct PathTarget {
  std::string path;
};

struct NotificationTarget {
  std::string event_id;
  std::string workspace_id;
  std::optional<std::string> connected_account_id;
  std::optional<std::string> chat_id;
  std::optional<std::string> message_id;
  std::optional<std::string> ticket_id;
  std::optional<std::string> reminder_id;
};

using ActivationTarget = std::variant<PathTarget, NotificationTarget>;

struct ActivationEnvelope {
  std::string activation_id;
  ActivationKind kind = ActivationKind::kDeepLink;
  std::uint64_t received_at_unix_ms = 0;
  ActivationTarget target;
};

struct PendingActivation {
  ActivationEnvelope envelope;
  std::chrono::steady_clock::duration queued_at{};
};

// Store times are durations since `base_instant` on `clock`; every operation reads the clock
// itself.
struct ActivationStore {
  using Duration = std::chrono::steady_clock::duration;

  explicit ActivationStore(MonotonicClock clock_source = uptime_now)
      : clock(std::move(clock_source)), base_instant(clock()) {}

  std::deque<PendingActivation> pending;
  std::size_t capacity = ACTIVATION_CAPACITY;
  Duration ttl = ACTIVATION_TTL;
  MonotonicClock clock;
  std::chrono::steady_clock::time_point base_instant;
  std::unordered_map<std::string, Duration> remembered_ids;
  std::deque<std::string> remembered_order;
  std::unordered_set<std::string> reserved_ids;
};

// The `activations` field of the application state. Lock order: a holder of `pending_launch`
// may take this mutex, never the reverse.
struct SharedActivationStore {
  explicit SharedActivationStore(ActivationStore initial) : store(std::move(initial)) {}
  std::mutex mutex;
  ActivationStore store;
};

}  // namespace pelliward
