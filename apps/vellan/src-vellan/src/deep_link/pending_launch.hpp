#pragma once
// A deep link parked while the main window still shows the bootstrap page.

#include <mutex>
#include <optional>
#include <platform/url.hpp>

#include "activations/activation_store.hpp"

namespace pelliward {

struct PendingLaunch {
  platform::url::Url target;
  std::optional<ActivationEnvelope> activation;
};

// The `pending_launch` field of the application state; at most one parked launch.
struct SharedPendingLaunch {
  std::mutex mutex;
  std::optional<PendingLaunch> launch;
};

}  // namespace pelliward
