#pragma once
// The state the whole program shares, handed to the shell as managed state. Every field is its
// own reference-counted object so that a task can keep just the field it needs.
// Lock order: `pending_launch` before `activations`; the origin list before the data directory.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "activations/activation_store.hpp"
#include "app/bridge_secret.hpp"
#include "bridge/embedded_origins.hpp"
#include "bridge/replay_cache.hpp"
#include "deep_link/pending_launch.hpp"

namespace pelliward {

// A monotonic instant that is set at most once.
class LaunchStarted {
 public:
  // Sets the instant unless it is already set; returns the instant in force. Any thread.
  std::chrono::steady_clock::time_point set_once(std::chrono::steady_clock::time_point now);
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> instant_;
};

struct AppState {
  std::shared_ptr<const BridgeSecret> bridge_secret;
  std::shared_ptr<SharedReplayCache> replay_cache;
  std::shared_ptr<std::atomic<bool>> handshake_complete;
  std::shared_ptr<std::atomic<std::uint16_t>> negotiated_minor;
  std::shared_ptr<SharedActivationStore> activations;
  std::shared_ptr<EmbeddedOrigins> embedded_origins;
  std::shared_ptr<LaunchStarted> launch_started;
  std::shared_ptr<SharedPendingLaunch> pending_launch;
};

// Builds the state in field order: the replay cache reads `clock` for its base instant before
// the activation store reads it for its own.
[[nodiscard]] AppState make_app_state(const BridgeSecret& secret,
                                      const MonotonicClock& clock = uptime_now);

}  // namespace pelliward
