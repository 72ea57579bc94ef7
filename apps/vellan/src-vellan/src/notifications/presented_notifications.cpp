/*
 * Decides whether a notification may be shown, using a map of recently accepted keys and a counter
 * of notifications still in flight. A caller admits a key first and posts only on kAdmitted or
 * kTakenOver; if preparing the notification then fails, it undoes the admission. The map is
 * changed under the guards' mutex, while the counter can also drop without it.
 */
#include "notifications/presented_notifications.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pelliward {
namespace {

using HashKey = std::array<unsigned char, crypto_shorthash_KEYBYTES>;

const HashKey& process_hash_key() {
  // Every hash must use the same key, or entries already in the map could no longer be found; the
  // static local is initialised once even when threads race here.
  static const HashKey key = [] {
    HashKey fresh{};
    // randombytes_buf never fails: libsodium aborts when the system has no randomness.
    randombytes_buf(fresh.data(), fresh.size());
    return fresh;
  }();
  return key;
}

// The length prefix keeps the boundary between the texts: without it, ("ab", "c") and ("a", "bc")
// would both hash the bytes of "abc".
void append_text(std::vector<unsigned char>& out, const std::string& text) {
  const std::uint64_t size = text.size();
  std::array<unsigned char, sizeof size> prefix{};
  std::memcpy(prefix.data(), &size, sizeof size);
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::size_t NotificationKeyHash::operator()(const NotificationKey& key) const noexcept {
  std::vector<unsigned char> message;
  // Two 8-byte length prefixes plus both texts, so one allocation is enough.
  message.reserve(16 + key.workspace_id.size() + key.event_id.size());
  append_text(message, key.workspace_id);
  append_text(message, key.event_id);
  std::array<unsigned char, crypto_shorthash_BYTES> hash{};
  crypto_shorthash(hash.data(), message.data(), message.size(), process_hash_key().data());
  std::uint64_t value = 0;
  std::memcpy(&value, hash.data(), sizeof value);
  return static_cast<std::size_t>(value);
}

NotificationGuards& process_notification_guards() {
  static auto* guards = new NotificationGuards();  // never released: threads may outlive main
  return *guards;
}

AdmissionResult admit_notification(NotificationGuards& guards, const NotificationKey& key,
                                   std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(guards.mutex);
  std::erase_if(guards.presented, [now](const auto& entry) {
    return now - entry.second >= NOTIFICATION_DEDUPE_WINDOW;
  });
  if (guards.presented.contains(key)) {
    return {Admission::kDuplicate, nullptr};
  }
  if (guards.presented.size() >= NOTIFICATION_DEDUPE_CAPACITY) {
    guards.presented.erase(
        std::min_element(guards.presented.begin(), guards.presented.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  AdmissionResult result{Admission::kAdmitted, nullptr};
  std::uint64_t seen = guards.in_flight.load();
  // A concurrent undo_admission can lower the counter without the mutex, so a failed exchange
  // reloads `seen` and the limit is tested again.
  do {
    if (seen >= MAX_NOTIFICATIONS_IN_FLIGHT) {
      // Every counted notification is waiting for its user: the oldest gives way.
      if (guards.waiting.empty() || guards.waiting.size() < seen) {
        return {Admission::kFull, nullptr};
      }
      result = {Admission::kTakenOver, guards.waiting.front()};
      guards.waiting.pop_front();
      result.taken_over->taken_over = true;
      // Leaves before the exchange: the slot is reused, so the count must not rise.
      break;
    }
  } while (!guards.in_flight.compare_exchange_weak(seen, seen + 1));
  guards.presented.emplace(key, now);
  return result;
}

void forget_presented_notification(NotificationGuards& guards, const NotificationKey& key) {
  guards.presented.erase(key);
}

void undo_admission(NotificationGuards& guards, const NotificationKey& key) {
  guards.in_flight.fetch_sub(1);
  // forget_presented_notification takes no lock itself, so the lock has to be held here.
  std::lock_guard lock(guards.mutex);
  forget_presented_notification(guards, key);
}

}  // namespace pelliward
