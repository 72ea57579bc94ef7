#pragma once
// The JSON form of one activation, shared by the activation event's payload and the drain
// answer: members in a fixed order, absent optional ids left out, compact.

#include <expected>
#include <platform/json/writer.hpp>
#include <string>

#include "activations/activation_store.hpp"

namespace pelliward {

// Appends the activation object at the writer's current position.
void write_activation(platform::json::Writer& writer, const ActivationEnvelope& envelope);

// The activation object alone, as text.
[[nodiscard]] std::expected<std::string, platform::json::WriteError> activation_json(
    const ActivationEnvelope& envelope);

}  // namespace pelliward
