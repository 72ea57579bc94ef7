#pragma once
// The id bookkeeping of the activation store that a navigation to a parked deep link needs:
// remembering an id and turning a reserved id into a remembered one. The caller holds the
// store's mutex (`SharedActivationStore::mutex`) for every call.

#include <chrono>
#include <expected>
#include <string_view>

#include "activations/activation_store.hpp"
#include "bridge/native_error.hpp"

namespace pelliward {

inline constexpr std::size_t REMEMBERED_ID_CAPACITY = 64;

// The store's own time: the monotonic clock measured from the store's base instant.
[[nodiscard]] ActivationStore::Duration store_time(const ActivationStore& store,
                                                   std::chrono::steady_clock::time_point now);

[[nodiscard]] bool is_activation_pending(const ActivationStore& store, std::string_view id);

// Records `id` at `now`, first evicting the oldest ids whose activations are no longer pending
// while 64 or more are held. INTERNAL when every held id still belongs to a pending activation.
[[nodiscard]] std::expected<void, NativeErrorCode> remember_activation_id(
    ActivationStore& store, std::string_view id, ActivationStore::Duration now);

// Moves a reserved id to the remembered ids; INTERNAL when it was not reserved.
[[nodiscard]] std::expected<void, NativeErrorCode> consume_reserved_activation_id(
    ActivationStore& store, std::string_view id, ActivationStore::Duration now);

}  // namespace pelliward
