#pragma once
// The two guards that keep the web application from flooding the desktop: a (workspace, event)
// pair is posted at most once per 600 s, and at most 16 posted notifications wait for the user
// at once. Both are process-wide; tests build their own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pelliward {

inline constexpr std::chrono::seconds NOTIFICATION_DEDUPE_WINDOW{600};
inline constexpr std::size_t NOTIFICATION_DEDUPE_CAPACITY = 512;
inline constexpr std::uint64_t MAX_NOTIFICATIONS_IN_FLIGHT = 16;

struct NotificationKey {
  std::string workspace_id;
  std::string event_id;

  friend bool operator==(const NotificationKey&, const NotificationKey&) = default;
};

// SipHash-2-4 over both texts (length-prefixed, workspace first) with a key drawn at random
// once per process, so that a page cannot choose ids that collide in the map.
struct NotificationKeyHash {
  [[nodiscard]] std::size_t operator()(const NotificationKey& key) const noexcept;
};

struct NotificationGuards {
  // PresentedNotifications: the pair to the monotonic instant it was accepted.
  std::mutex mutex;
  std::unordered_map<NotificationKey, std::chrono::steady_clock::time_point, NotificationKeyHash>
      presented;
  // NOTIFICATIONS_IN_FLIGHT: accepted and not yet finished. Raised only under `mutex`.
  std::atomic<std::uint64_t> in_flight{0};
};

// The process-wide guards, created on first use and never released.
[[nodiscard]] NotificationGuards& process_notification_guards();

enum class Admission : std::uint8_t {
  kDuplicate,  // accepted less than 600 s ago: post nothing
  kFull,       // 16 in flight: refuse, retryable
  kAdmitted,   // counted and keyed: post it
};

// Under the map's mutex: prunes entries 600 s old or older, answers a duplicate, evicts the
// earliest entry of a full map, then counts the notification by compare-and-swap (while below
// 16) and records the key at `now`.
[[nodiscard]] Admission admit_notification(NotificationGuards& guards, const NotificationKey& key,
                                           std::chrono::steady_clock::time_point now);

// Removes `key` from the map (the caller holds the mutex); a missing key is no error.
void forget_presented_notification(NotificationGuards& guards, const NotificationKey& key);

// Undoes an admission whose preparation failed: the count first, then the key under the mutex,
// so the same pair may be asked for again at once.
void undo_admission(NotificationGuards& guards, const NotificationKey& key);

}  // namespace pelliward
