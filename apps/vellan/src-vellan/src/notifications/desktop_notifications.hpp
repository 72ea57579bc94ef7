#pragma once
// native_present_desktop_notification: posts one desktop notification about one event of one
// workspace through the shell's notification facility, waits for the user on a thread of its
// own, and turns a click into an activation of kind notification.
//
// Threads: the command body runs on a runtime worker; the notification is built on the
// runtime's blocking pool; each posted notification has one detached thread that waits for the
// user and, on a click, takes `activations` only for the enqueue. A notification that gives its
// slot to a new one (see presented_notifications.hpp) hands that one its thread as well, so at
// most 16 notification threads exist.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vellan/app.hpp>
#include <vellan/notification.hpp>

#include "app/monotonic_clock.hpp"
#include "bridge/bridge_call.hpp"
#include "bridge/envelope.hpp"
#include "notifications/presented_notifications.hpp"

namespace pelliward {

struct AppState;

inline constexpr std::string_view NOTIFICATION_APP_NAME = "Pelliward";
inline constexpr std::string_view DEFAULT_NOTIFICATION_TITLE = "New Pelliward notification";
inline constexpr std::string_view DEFAULT_NOTIFICATION_BODY = "Open Pelliward to view it";
inline constexpr std::string_view NOTIFICATION_ACTION_ID = "default";
inline constexpr std::string_view NOTIFICATION_ACTION_LABEL = "Otwórz";
// The program's icon as installed (share/icons/hicolor/128x128/apps/pelliward.png, see
// cmake/program.cmake), named so that the desktop shows it on the pop-up.
inline constexpr std::string_view NOTIFICATION_ICON_NAME = "pelliward";

// The guards the command counts against and the clock their instants come from.
struct NotificationGuardsInUse {
  NotificationGuards* guards;
  MonotonicClock clock;
};

// What one notification thread owns (shared with the admission, which may withdraw it).
struct NotificationThreadContext {
  std::shared_ptr<vellan::App> app;
  std::string event_id;
  std::string workspace_id;
  std::shared_ptr<vellan::PreparedNotification> notification;
  NotificationGuards* guards;  // its in-flight count is lowered when the thread ends
  std::shared_ptr<WaitingNotification> waiting;  // its entry among the waiting
};

// The command body, on a runtime worker: pipeline (replay before the gate at minor 3), dedupe,
// admission, preparation on the blocking pool, then the notification thread. The answer does
// not wait for the user. The first form uses the process-wide guards and the uptime clock.
[[nodiscard]] NullCommandResult native_present_desktop_notification(vellan::App& app,
                                                                    const BridgeCall& call,
                                                                    const AppState& state);
[[nodiscard]] NullCommandResult native_present_desktop_notification(
    vellan::App& app, const BridgeCall& call, const AppState& state,
    const NotificationGuardsInUse& in_use);

// Builds, does not post; on the blocking pool.
[[nodiscard]] std::expected<std::unique_ptr<vellan::PreparedNotification>, std::string>
prepare_desktop_notification(vellan::App& app, const std::string& title, const std::string& body);

// The body of one notification thread: deliver and wait (listed among the waiting meanwhile, by
// the command before it hands the notification over), activate on a click, "open" or a reply
// naming either; when the slot was taken over, go on with the notification that took it; lower
// the in-flight count last of all.
void run_notification_thread(NotificationThreadContext context);

// For "default" and "open" only: queue a notification activation (under `activations`), then,
// with the lock released, announce it and show and focus the main window. Failures are dropped.
void activate_from_notification(const NotificationThreadContext& context, std::string_view action);

}  // namespace pelliward
