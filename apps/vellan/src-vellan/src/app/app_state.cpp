/*
 * Builds the shared program state and implements the launch instant that is fixed by its first
 * setter. Copies of `AppState` copy pointers, so every holder works on the same objects.
 */
#include "app/app_state.hpp"

namespace pelliward {

std::chrono::steady_clock::time_point LaunchStarted::set_once(
    std::chrono::steady_clock::time_point now) {
  const std::scoped_lock lock(mutex_);
  // Check and assignment share one lock, so when two threads race, both get the instant of
  // whichever came first.
  if (!instant_) {
    instant_ = now;
  }
  return *instant_;
}

std::optional<std::chrono::steady_clock::time_point> LaunchStarted::get() const {
  const std::scoped_lock lock(mutex_);
  return instant_;
}

AppState make_app_state(const BridgeSecret& secret, const MonotonicClock& clock) {
  AppState state;
  state.bridge_secret = std::make_shared<const BridgeSecret>(secret);
  state.replay_cache = std::make_shared<SharedReplayCache>(ReplayCache(clock));
  // The handshake starts as not done and the negotiated minor as 0.
  state.handshake_complete = std::make_shared<std::atomic<bool>>(false);
  state.negotiated_minor = std::make_shared<std::atomic<std::uint16_t>>(std::uint16_t{0});
  state.activations = std::make_shared<SharedActivationStore>(ActivationStore(clock));
  state.embedded_origins = std::make_shared<EmbeddedOrigins>();
  state.launch_started = std::make_shared<LaunchStarted>();
  state.pending_launch = std::make_shared<SharedPendingLaunch>();
  return state;
}

}  // namespace pelliward
