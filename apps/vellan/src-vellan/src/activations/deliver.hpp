#pragma once
// Announces a queued activation: the shell event "pelliward://activation" with the activation as
// payload (heard by native listeners; the program grants no page any shell event), then a plain
// DOM event of the same name in the main window, which the bridge script takes as its cue to
// drain. The activation itself stays in the store until acknowledged.

#include <string_view>
#include <vellan/app.hpp>

#include "activations/activations.hpp"

namespace pelliward {

inline constexpr std::string_view ACTIVATION_EVENT = "pelliward://activation";
inline constexpr std::string_view ACTIVATION_WAKE_SCRIPT =
    R"(window.dispatchEvent(new Event("pelliward://activation"));)";

// INTERNAL when there is no main window (nothing is emitted then), the payload cannot be
// written, the emission fails (the main window is not woken then), or the wake script cannot
// be scheduled. Takes no application lock. Any thread.
[[nodiscard]] StoreResult deliver_activation(vellan::App& app, const ActivationEnvelope& envelope);

}  // namespace pelliward
