/*
 * Answers the bootstrap page's three commands: it reports runtime information, sends the web view
 * on to the application, and restarts after an update. Each command first passes
 * `reject_unless_local`, which asks the web view for its current URL and rejects a page that is
 * not local. The first runtime query stores the launch instant in `launch_started`; navigation
 * reads it back to work out how long the launch screen must still cover the next document.
 * Navigation also empties the pending-launch slot, under that slot's lock, once the web view has
 * accepted the target.
 */
#include "local_commands/local_commands.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <platform/url.hpp>
#include <string>
#include <vellan/app.hpp>

#include "activations/activations.hpp"
#include "app/app_identity.hpp"
#include "app/app_state.hpp"
#include "context/page_scripts.hpp"
#include "desktop_updater/desktop_updater.hpp"
#include "window/navigation.hpp"

namespace pelliward {
namespace {

// Rejection texts as the page receives them. The origin check needs two for each command, one for
// an unknown URL and one for a wrong page; navigation and restart share the first.
constexpr std::string_view kRuntimeUrlUnavailable = "The current application URL is unavailable.";
constexpr std::string_view kRuntimeWrongOrigin =
    "Runtime information is unavailable for this origin.";
constexpr std::string_view kBootstrapUrlUnavailable = "The bootstrap URL is unavailable.";
constexpr std::string_view kNavigateWrongOrigin = "Only the bundled bootstrap can open Pelliward.";
constexpr std::string_view kNavigationFailed = "Navigation to Pelliward failed.";
constexpr std::string_view kRestartWrongOrigin =
    "Only the bundled bootstrap can restart Pelliward.";
constexpr std::string_view kUpdatesUnavailable = "Updates are not available in this build.";

enum class OriginCheck { kLocal, kUrlUnavailable, kNotLocal };

// The calling page's URL, asked for now. Text that does not parse is on no origin at all.
OriginCheck check_local_origin(const vellan::CallingWindow& window) {
  const auto current = window.webview->current_url();
  if (!current) {
    return OriginCheck::kUrlUnavailable;
  }
  const auto url = platform::url::parse(*current);
  return url && is_local_asset_origin(*url) ? OriginCheck::kLocal : OriginCheck::kNotLocal;
}

// True means the invoke has already been rejected, so the caller must return without using the
// resolver again.
bool reject_unless_local(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                         std::string_view url_unavailable, std::string_view wrong_origin) {
  switch (check_local_origin(window)) {
    case OriginCheck::kLocal:
      return false;
    case OriginCheck::kUrlUnavailable:
      invoke.resolver().reject(std::string(url_unavailable));
      return true;
    case OriginCheck::kNotLocal:
      invoke.resolver().reject(std::string(wrong_origin));
      return true;
  }
  // No enumerator gets here; a value outside the enum would count as refused, so the command would
  // still not run.
  return true;
}

// False also when setup has not registered the updater's state (yet).
bool updater_enabled(const vellan::App& app) {
  const auto updater = app.state<DesktopUpdater>();
  return updater && (*updater)->enabled;
}

// The members are written in the order they are assigned here. The result is finished JSON text,
// which goes to the resolver as it is, like the "null" that navigation answers.
std::string write_runtime_info(std::uint64_t remaining_ms, bool updater_is_enabled) {
  nlohmann::ordered_json info;
  info["platform"] = kPlatform;
  info["appVersion"] = kAppVersion;
  info["bridgeVersion"] = NATIVE_PROTOCOL_MAJOR;
  info["appUrl"] = kAppOrigin;
  info["authCallbackUrl"] = kAuthCallbackUrl;
  info["debug"] = false;
  info["launchRemainingMs"] = remaining_ms;
  info["updaterEnabled"] = updater_is_enabled;
  info["iosAppOnMac"] = false;
  std::string out;
  out.reserve(128);
  out += info.dump();
  return out;
}

// A system clock set before 1970 gives a negative count; without the clamp the cast would turn it
// into a huge instant.
std::uint64_t unix_now_ms() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, since_epoch.count()));
}

// The next document's launch overlay learns when the launch screen ends, as a wall-clock
// instant because that is the clock the page can read. With no time left it stays off.
void hand_over_launch_deadline(const vellan::CallingWindow& window, const AppState& state,
                               const MonotonicClock& clock) {
  // Empty until `get_runtime_info` has run once from a local page; no launch is being timed then,
  // and the overlay is left alone.
  const auto started = state.launch_started->get();
  if (!started) {
    return;
  }
  // The remainder is measured on the monotonic clock and only then added to the wall clock. A
  // launch that started 400 ms ago has 1100 ms left, so the overlay ends at the current Unix time
  // plus 1100.
  const std::uint64_t remaining = launch_remaining_ms(*started, clock());
  if (remaining == 0) {
    return;
  }
  // Without it the web application only shows without the cover, so the navigation goes on.
  (void)window.webview->replace_init_script(
      kLaunchOverlayScriptIndex,
      {fill_launch_overlay_template(LAUNCH_OVERLAY_TEMPLATE, unix_now_ms() + remaining), true});
}

bool navigated(const vellan::CallingWindow& window, const AppState& state,
               const MonotonicClock& clock, std::string url) {
  // The script must be replaced before the navigation starts, or the next document could load with
  // the old one.
  hand_over_launch_deadline(window, state, clock);
  return window.webview->navigate(std::move(url)).has_value();
}

}  // namespace

std::uint64_t launch_remaining_ms(std::chrono::steady_clock::time_point started,
                                  std::chrono::steady_clock::time_point now) {
  // A `now` earlier than `started` counts as no time elapsed and gives the full 1500 ms.
  const auto elapsed = std::max(std::chrono::steady_clock::duration::zero(), now - started);
  // Returning here keeps a negative difference away from the unsigned cast. Part milliseconds are
  // dropped below: 400 ms elapsed leaves 1100, and 1499.6 ms leaves 0.
  if (elapsed > LAUNCH_MIN_DURATION) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(LAUNCH_MIN_DURATION - elapsed).count());
}

void get_runtime_info(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                      const AppState& state, const MonotonicClock& clock) {
  if (reject_unless_local(invoke, window, kRuntimeUrlUnavailable, kRuntimeWrongOrigin)) {
    return;
  }
  // One reading serves both the stored start and the remainder, so the first call reports exactly
  // 1500. A call 600 ms later gets the original start back and reports 900.
  const auto now = clock();
  const auto started = state.launch_started->set_once(now);
  invoke.resolver().resolve(
      write_runtime_info(launch_remaining_ms(started, now), updater_enabled(invoke.app())));
}

void get_runtime_info(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                      const AppState& state) {
  get_runtime_info(invoke, window, state, uptime_now);
}

void navigate_to_app(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                     const AppState& state, const MonotonicClock& clock) {
  if (reject_unless_local(invoke, window, kBootstrapUrlUnavailable, kNavigateWrongOrigin)) {
    return;
  }
  vellan::Resolver& resolver = invoke.resolver();
  SharedPendingLaunch& slot = *state.pending_launch;
  // Held across the navigation when a launch is parked, so that the target read from the slot is
  // still the one cleared afterwards. Every path releases its locks before it calls the resolver.
  std::unique_lock launch_lock(slot.mutex);

  // Nothing is parked, so there is no slot content to keep steady and the lock can go before the
  // navigation.
  if (!slot.launch) {
    launch_lock.unlock();
    // The origin text read as a URL: its root, with the trailing "/".
    if (!navigated(window, state, clock, std::string(kAppOrigin) + "/")) {
      resolver.reject(std::string(kNavigationFailed));
      return;
    }
    resolver.resolve("null");
    return;
  }

  const std::string target = platform::url::href(slot.launch->target);
  // A launch without an activation has no id to remember, so `activations` is not locked. On
  // failure the slot stays filled and the next call tries the same target again.
  if (!slot.launch->activation) {
    if (!navigated(window, state, clock, target)) {
      launch_lock.unlock();
      resolver.reject(std::string(kNavigationFailed));
      return;
    }
    slot.launch.reset();
    launch_lock.unlock();
    resolver.resolve("null");
    return;
  }

  // A parked open link: its reservation becomes a remembered id only once the navigation was
  // accepted, so that a refused navigation can be tried again with the same target.
  std::unique_lock activations_lock(state.activations->mutex);
  // `activations` is locked before the navigation and kept until the id is consumed, so the
  // reservation cannot change in between. It is taken after the slot's lock; code that needs both
  // must keep that order to avoid a deadlock.
  if (!navigated(window, state, clock, target)) {
    activations_lock.unlock();
    launch_lock.unlock();
    resolver.reject(std::string(kNavigationFailed));
    return;
  }
  ActivationStore& store = state.activations->store;
  const auto consumed =
      consume_reserved_activation_id(store, slot.launch->activation->activation_id);
  // The launch stays parked here as well, so a later call goes through the same target again.
  if (!consumed) {
    activations_lock.unlock();
    launch_lock.unlock();
    resolver.reject(std::string(kNavigationFailed));
    return;
  }
  // The slot is emptied only after the id has been consumed, and still under its own lock.
  activations_lock.unlock();
  slot.launch.reset();
  launch_lock.unlock();
  resolver.resolve("null");
}

void navigate_to_app(vellan::Invoke& invoke, const vellan::CallingWindow& window,
                     const AppState& state) {
  navigate_to_app(invoke, window, state, uptime_now);
}

void restart_after_update(vellan::Invoke& invoke, const vellan::CallingWindow& window) {
  if (reject_unless_local(invoke, window, kBootstrapUrlUnavailable, kRestartWrongOrigin)) {
    return;
  }
  // State that was never registered and a gate that said no lead to the same answer.
  if (!updater_enabled(invoke.app())) {
    invoke.resolver().reject(std::string(kUpdatesUnavailable));
    return;
  }
  // Answered only when the restart fails: this program then keeps running.
  if (auto restarted = invoke.app().restart(); !restarted) {
    invoke.resolver().reject("Pelliward could not restart: " + restarted.error());
  }
}

}  // namespace pelliward
