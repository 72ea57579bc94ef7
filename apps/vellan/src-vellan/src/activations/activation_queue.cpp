/*
 * Decides which activations enter the queue, how long they stay and what a drain hands out.
 * Enqueueing validates the envelope, prunes by age, refuses known ids, remembers the new id and
 * only then appends the entry. Draining prunes too, drops what the caller acknowledges and copies
 * the rest, so an unacknowledged entry comes back on the next drain until it expires or is pushed
 * out by newer ones.
 */
#include <algorithm>
#include <platform/url.hpp>
#include <string>

#include "activations/activations.hpp"
#include "app/app_identity.hpp"
#include "bridge/validators.hpp"

namespace pelliward {
namespace {

using Duration = ActivationStore::Duration;

// A record later than `now` counts as brand new: recorded at 10 s and read at 7 s gives 0, not -3
// s.
Duration age_of(Duration recorded, Duration now) {
  return recorded > now ? Duration::zero() : now - recorded;
}

const platform::url::Url& app_origin_url() {
  // Parsed once, on first use. The result is dereferenced unchecked, so `kAppOrigin` must stay a
  // parseable URL.
  static const platform::url::Url base = *platform::url::parse(kAppOrigin);
  return base;
}

// A path inside the web application: one leading "/", and resolving it cannot leave the
// production origin (a "/\\host" path, for one, resolves like "//host").
bool valid_path(std::string_view path) {
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
  // would end after "#". A path of exactly 4096 bytes still passes.
  if (path.empty() || path.size() > MAX_ACTIVATION_PATH_BYTES || path.front() != '/' ||
      path.starts_with("//") ||
      path.find_first_of(std::string_view("#\0", 2)) != std::string_view::npos) {
    return false;
  }
  const auto resolved = platform::url::parse(path, &app_origin_url());
  return resolved && platform::url::same_origin(platform::url::origin_of(*resolved),
                                                platform::url::origin_of(app_origin_url()));
}

bool valid_optional_identifier(const std::optional<std::string>& text) {
  return !text || validate_identifier(*text).has_value();
}

bool valid_notification(const NotificationTarget& target) {
  return validate_identifier(target.event_id) && validate_identifier(target.workspace_id) &&
         valid_optional_identifier(target.connected_account_id) &&
         validate_optional_integer_id(target.chat_id) &&
         validate_optional_integer_id(target.message_id) &&
         valid_optional_identifier(target.ticket_id) &&
         valid_optional_identifier(target.reminder_id);
}

bool valid_envelope(const ActivationEnvelope& envelope) {
  if (!validate_uuid(envelope.activation_id)) {
    return false;
  }
  // Kind and target must agree, because the JSON form writes the outer kind from `kind` and the
  // inner one from the variant.
  if (const auto* path = std::get_if<PathTarget>(&envelope.target)) {
    return envelope.kind == ActivationKind::kDeepLink && valid_path(path->path);
  }
  return envelope.kind == ActivationKind::kNotification &&
         valid_notification(std::get<NotificationTarget>(envelope.target));
}

}  // namespace

void prune_activations(ActivationStore& store, Duration now) {
  // Pending entries go first, since the id rule below asks whether an id is still pending and must
  // not count expired entries.
  std::erase_if(store.pending, [&](const PendingActivation& entry) {
    return age_of(entry.queued_at, now) >= store.ttl;
  });
  // With a `ttl` of 600 s the grace is 5 s: an acknowledged id is kept at 4 s and dropped at 5 s,
  // while a pending one is kept at 300 s and dropped at 600 s. A `ttl` under 5 s shortens the
  // grace to match.
  const Duration grace = std::min<Duration>(store.ttl, REMEMBERED_ID_GRACE);
  std::erase_if(store.remembered_ids, [&](const auto& entry) {
    const Duration age = age_of(entry.second, now);
    if (age < grace) {
      return false;
    }
    return age >= store.ttl || !is_activation_pending(store, entry.first);
  });
  // The order list follows the map; a leftover entry would let eviction pick an id that is no
  // longer held.
  std::erase_if(store.remembered_order,
                [&](const std::string& id) { return !store.remembered_ids.contains(id); });
}

StoreResult validate_activation(ActivationStore& store, const ActivationEnvelope& envelope,
                                Duration now) {
  if (!valid_envelope(envelope)) {
    return std::unexpected(NativeErrorCode::kInvalidArgument);
  }
  // Pruning comes before the lookups so that an expired id is accepted again instead of being
  // refused as a replay.
  prune_activations(store, now);
  const std::string& id = envelope.activation_id;
  if (store.remembered_ids.contains(id)) {
    // A replay counts as a use: the id moves behind the others in the eviction order.
    if (const auto held =
            std::find(store.remembered_order.begin(), store.remembered_order.end(), id);
        held != store.remembered_order.end()) {
      store.remembered_order.erase(held);
    }
    store.remembered_order.push_back(id);
    return std::unexpected(NativeErrorCode::kReplayed);
  }
  if (store.reserved_ids.contains(id)) {
    return std::unexpected(NativeErrorCode::kReplayed);
  }
  return {};
}

StoreResult enqueue_activation(ActivationStore& store, ActivationEnvelope envelope) {
  const Duration now = store_time(store);
  if (auto valid = validate_activation(store, envelope, now); !valid) {
    return valid;
  }
  // Remembering comes before queueing, so a failure here leaves `pending` without the new entry.
  // Both records take the same `now` and therefore reach `ttl` together.
  if (auto remembered = remember_activation_id(store, envelope.activation_id, now); !remembered) {
    return remembered;
  }
  store.pending.push_back(PendingActivation{std::move(envelope), now});
  // With 32 entries waiting, the new one makes 33 and the oldest is dropped; the call still
  // succeeds.
  while (store.pending.size() > store.capacity) {
    store.pending.pop_front();
  }
  return {};
}

std::vector<ActivationEnvelope> drain_activations(ActivationStore& store,
                                                  std::span<const std::string> acknowledged) {
  prune_activations(store, store_time(store));
  if (!acknowledged.empty()) {
    std::erase_if(store.pending, [&](const PendingActivation& entry) {
      return std::find(acknowledged.begin(), acknowledged.end(), entry.envelope.activation_id) !=
             acknowledged.end();
    });
  }
  std::vector<ActivationEnvelope> waiting;
  waiting.reserve(store.pending.size());
  for (const PendingActivation& entry : store.pending) {
    waiting.push_back(entry.envelope);
  }
  return waiting;
}

}  // namespace pelliward
