#pragma once
// The activation an open link becomes. Its id is derived from the sanitised path alone, so the
// same link opened twice within the store's replay window is recognised as a repeat.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "activations/activation_store.hpp"
#include "deep_link/accept.hpp"

namespace pelliward {

// The 22 bytes that start the hashed text of every deep-link activation id.
inline constexpr std::string_view DEEP_LINK_ID_NAMESPACE = "pelliward:deep-link:v1";

// SHA-256 of the namespace, a zero byte and the path; the first 16 bytes as a version-8 UUID,
// lower-case hyphenated.
[[nodiscard]] std::string deep_link_activation_id(std::string_view sanitized_path);

// Milliseconds since 1970 of a wall-clock reading: 0 before 1970, saturated when too large.
[[nodiscard]] std::uint64_t unix_ms(std::chrono::system_clock::time_point now);

// An activation of kind deepLink for an open link, received now; none for the auth callback.
[[nodiscard]] std::optional<ActivationEnvelope> make_deep_link_activation(
    const DeepLinkOutcome& outcome);

}  // namespace pelliward
