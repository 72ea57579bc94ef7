#pragma once
// The operations of the activation store. The caller holds `SharedActivationStore::mutex` for
// every call (and may run several under one hold); each operation reads the store's clock for
// "now". Errors are codes: INVALID_ARGUMENT for a malformed envelope, REPLAYED for an id that is
// remembered or reserved, INTERNAL for the bookkeeping failures below.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "activations/activation_store.hpp"
#include "bridge/native_error.hpp"

namespace pelliward {

using StoreResult = std::expected<void, NativeErrorCode>;

// The store's time now: the clock since the base instant, zero if the clock reads earlier.
[[nodiscard]] ActivationStore::Duration store_time(const ActivationStore& store);

// Drops pending entries at least `ttl` old, and remembered ids once past the grace (5 s) and no
// longer pending, or once `ttl` old.
void prune_activations(ActivationStore& store, ActivationStore::Duration now);

// Checks the envelope's fields, prunes, then refuses an id that is remembered (moving it to the
// back of the eviction order, its recorded time kept) or reserved.
[[nodiscard]] StoreResult validate_activation(ActivationStore& store,
                                              const ActivationEnvelope& envelope,
                                              ActivationStore::Duration now);

[[nodiscard]] bool is_activation_pending(const ActivationStore& store, std::string_view id);

// Records `id` at `now`, first evicting the oldest ids whose activations are no longer pending
// while 64 or more are held. INTERNAL when every held id still belongs to a pending activation.
[[nodiscard]] StoreResult remember_activation_id(ActivationStore& store, std::string_view id,
                                                 ActivationStore::Duration now);

// Validates, remembers and queues; the oldest pending entries beyond `capacity` are dropped
// (their ids stay remembered). On error nothing is stored.
[[nodiscard]] StoreResult enqueue_activation(ActivationStore& store, ActivationEnvelope envelope);

// Validates and holds the id of a parked or in-flight deep link; the envelope is not stored.
[[nodiscard]] StoreResult reserve_activation_id(ActivationStore& store,
                                                const ActivationEnvelope& envelope);

// Moves a reserved id to the remembered ids; INTERNAL when it was not reserved.
[[nodiscard]] StoreResult consume_reserved_activation_id(ActivationStore& store,
                                                         std::string_view id);

// Forgets a reservation, if there is one.
void release_reserved_activation_id(ActivationStore& store, std::string_view id);

// Prunes, removes the acknowledged ids from the pending queue and returns copies of what is
// still pending, oldest first. Never fails; remembered ids are not touched.
[[nodiscard]] std::vector<ActivationEnvelope> drain_activations(
    ActivationStore& store, std::span<const std::string> acknowledged);

}  // namespace pelliward
