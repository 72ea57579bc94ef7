/*
 * Carries out the updater's part of setup: it evaluates the gate, records the verdict as managed
 * state, and, when updating is enabled, registers the updater facility and starts the updater
 * thread. The thread comes last, so no pass can run before the facility is registered. The caller
 * supplies the thread starter; `start_detached_thread` is the one built on pthreads.
 */
#include "desktop_updater/updater_setup.hpp"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "desktop_updater/desktop_updater.hpp"
#include "desktop_updater/update_pass.hpp"
#include "desktop_updater/updater_gate.hpp"

namespace pelliward {
namespace {

// Packs name and body into the single pointer that pthread_create passes on.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

// Takes ownership of `arg` and frees it when the body returns. The name is cut because a longer
// one would be refused outright: "pelliward-updater" has 17 bytes and becomes "pelliward-updat".
void* detached_thread_main(void* arg) {
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

// This strerror_r returns the text and may leave the buffer unused, so its return value is what
// gets copied.
std::string error_text(int error) {
  std::array<char, 256> buffer{};
  return ::strerror_r(error, buffer.data(), buffer.size());
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::string_view name,
                                                       std::function<void()> body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body)});
  pthread_t thread{};
  // On failure `start` still owns the block and frees it. On success the thread may already have
  // deleted it, and release() only forgets the pointer.
  if (const int error = pthread_create(&thread, nullptr, detached_thread_main, start.get())) {
    return std::unexpected(error_text(error));
  }
  (void)start.release();  // the thread owns it now
  if (const int error = pthread_detach(thread)) {
    return std::unexpected(error_text(error));
  }
  return {};
}

std::expected<void, std::string> setup_updater(vellan::App& app, const ApplicationConfig& config,
                                               const DetachedThreadStarter& start_thread) {
  const UpdaterGateResult gate =
      evaluate_updater_gate(config.app_identifier, config.plugin_settings);
  // Registered before the early return, so that `restart_after_update` and the runtime information
  // can read the verdict in a disabled build too.
  app.manage(std::make_shared<DesktopUpdater>(gate.enabled()));
  if (!gate.enabled()) {
    const std::string line =
        "Pelliward auto-update disabled: " + std::string(*gate.disabled_reason) + "\n";
    (void)std::fputs(line.c_str(), stderr);
    return {};
  }

  // The gate has seen an object with a key and HTTPS endpoints.
  auto settings = vellan::read_updater_settings(
      nlohmann::json(config.plugin_settings.at("updater")), config.app_version);
  if (!settings) {
    return std::unexpected(settings.error());
  }
  if (auto registered = app.register_updater(std::move(*settings)); !registered) {
    return registered;
  }
  // Message dialogs are part of every application of the shell: nothing to register for them.
  return start_thread(kUpdaterThreadName,
                      [app = app.shared_from_this()] { run_updater_thread(app); });
}

}  // namespace pelliward
