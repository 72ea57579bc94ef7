/*
 * Keeps three records in step: `remembered_ids` maps an id to its time, `remembered_order` lists
 * the same ids for eviction, and `reserved_ids` holds ids whose deep link is still undecided. A
 * reserved id leaves by being consumed, which makes it remembered, or by being released, which
 * forgets it. Pruning does not look at reservations, so one without either call stays and keeps
 * refusing its id.
 */
#include <algorithm>
#include <string>

#include "activations/activations.hpp"

namespace pelliward {

ActivationStore::Duration store_time(const ActivationStore& store) {
  return std::max(ActivationStore::Duration::zero(), store.clock() - store.base_instant);
}

bool is_activation_pending(const ActivationStore& store, std::string_view id) {
  return std::any_of(
      store.pending.begin(), store.pending.end(),
      [&](const PendingActivation& entry) { return entry.envelope.activation_id == id; });
}

StoreResult remember_activation_id(ActivationStore& store, std::string_view id,
                                   ActivationStore::Duration now) {
  // With the default `capacity` of 32, at most half of the 64 held ids can be pending, so an
  // evictable one exists.
  while (store.remembered_ids.size() >= REMEMBERED_ID_CAPACITY) {
    const auto evictable =
        std::find_if(store.remembered_order.begin(), store.remembered_order.end(),
                     [&](const std::string& held) { return !is_activation_pending(store, held); });
    if (evictable == store.remembered_order.end()) {
      return std::unexpected(NativeErrorCode::kInternal);
    }
    store.remembered_ids.erase(*evictable);
    store.remembered_order.erase(evictable);
  }
  std::string key(id);
  store.remembered_ids.insert_or_assign(key, now);
  store.remembered_order.push_back(std::move(key));
  return {};
}

StoreResult reserve_activation_id(ActivationStore& store, const ActivationEnvelope& envelope) {
  if (auto valid = validate_activation(store, envelope, store_time(store)); !valid) {
    return valid;
  }
  store.reserved_ids.insert(envelope.activation_id);
  return {};
}

StoreResult consume_reserved_activation_id(ActivationStore& store, std::string_view id) {
  const auto reserved = store.reserved_ids.find(std::string(id));
  if (reserved == store.reserved_ids.end()) {
    return std::unexpected(NativeErrorCode::kInternal);
  }
  // `id` is read again after this erase, so it must not view the string stored in `reserved_ids`.
  store.reserved_ids.erase(reserved);
  return remember_activation_id(store, id, store_time(store));
}

void release_reserved_activation_id(ActivationStore& store, std::string_view id) {
  store.reserved_ids.erase(std::string(id));
}

}  // namespace pelliward
