#pragma once
// The updater's managed state: registered once per run during setup, whatever the gate decided,
// and shared by the updater thread, the restart dialog's answer thread and the local commands.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace pelliward {

// An update already installed over the installed tree, waiting for a restart.
struct PendingUpdate {
  std::string version;  // as the feed announced it
};

struct DesktopUpdater {
  explicit DesktopUpdater(bool is_enabled) : enabled(is_enabled) {}

  // The gate's verdict; never changes, so it is read without a lock.
  const bool enabled;
  // Held only to read or replace the value: never across a network step, an install or the
  // dialog.
  std::mutex pending_mutex;
  std::optional<PendingUpdate> pending_update;
  // True while the restart dialog is on screen.
  std::atomic<bool> prompt_open{false};
};

}  // namespace pelliward
