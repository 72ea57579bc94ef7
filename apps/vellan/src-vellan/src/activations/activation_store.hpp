#pragma once
// The activation record and the bounded store that queues activations until the page
// acknowledges them. This file holds the records; the store's operations come with deep links
// and notifications.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace pelliward {

inline constexpr std::size_t ACTIVATION_CAPACITY = 32;
inline constexpr std::chrono::seconds ACTIVATION_TTL{600};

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

struct ActivationStore {
  using Duration = std::chrono::steady_clock::duration;

  std::deque<PendingActivation> pending;
  std::size_t capacity = ACTIVATION_CAPACITY;
  Duration ttl = ACTIVATION_TTL;
  std::chrono::steady_clock::time_point base_instant = std::chrono::steady_clock::now();
  std::unordered_map<std::string, Duration> remembered_ids;
  std::deque<std::string> remembered_order;
  std::unordered_set<std::string> reserved_ids;
};

// The `activations` field of the application state.
struct SharedActivationStore {
  std::mutex mutex;
  ActivationStore store;
};

}  // namespace pelliward
