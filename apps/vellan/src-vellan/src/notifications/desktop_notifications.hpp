#pragma once
// native_present_desktop_notification: posts one desktop notification about one event of one
// workspace through the shell's notification facility, waits for the user on a thread of its
// own, and turns a click into an activation of kind notification.
//
// Threads: the command body runs on a runtime worker and only admits the request. Whatever waits
// on the notification service runs on the notification's own thread: the preparation (then the
// answer to the page), the delivery and, on a click, the activation (`activations` is taken only
// for the enqueue). A server that stops answering thus holds no runtime thread, and the
// admission limit bounds the threads it holds. A notification that gives its slot to a new one
// (see presented_notifications.hpp) hands that one its thread as well, so at most 16
// notification threads exist.

#include <expected>
#include <functional>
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

// Where the command's one answer goes.
using NullResultSink = std::function<void(const NullCommandResult&)>;

// What one notification thread owns: an admitted request, from its preparation to the user's
// answer.
struct NotificationThreadContext {
  std::shared_ptr<vellan::App> app;
  std::string request_id;
  std::string event_id;
  std::string workspace_id;
  std::string title;
  std::string body;
  NotificationGuards* guards;  // its in-flight count is lowered when the thread ends
  NullResultSink answer;       // called once the preparation is done
};

// The command body, on a runtime worker: pipeline (replay before the gate at minor 3), dedupe
// and admission, then the notification's thread (of its own, or the one of the notification
// whose slot it takes over), which prepares, answers and waits for the user. `answer` is called
// exactly once: here for a refusal or a duplicate, otherwise on that thread once the
// preparation is done. The first form uses the process-wide guards and the uptime clock.
void native_present_desktop_notification(vellan::App& app, const BridgeCall& call,
                                         const AppState& state, NullResultSink answer);
void native_present_desktop_notification(vellan::App& app, const BridgeCall& call,
                                         const AppState& state,
                                         const NotificationGuardsInUse& in_use,
                                         NullResultSink answer);

// Builds, does not post; on the notification's thread.
[[nodiscard]] std::expected<std::unique_ptr<vellan::PreparedNotification>, std::string>
prepare_desktop_notification(vellan::App& app, const std::string& title, const std::string& body);

// The body of one notification thread: prepare; when that fails, undo the admission and answer
// INTERNAL, retryable; otherwise enter the notification among the waiting, answer success,
// deliver and wait, and activate on a click, "open" or a reply naming either. When the slot was
// taken over, go on with the request that took it; lower the in-flight count last of all.
void run_notification_thread(NotificationThreadContext context);

// For "default" and "open" only: queue a notification activation (under `activations`), then,
// with the lock released, announce it and show and focus the main window. Failures are dropped.
void activate_from_notification(const NotificationThreadContext& context, std::string_view action);

}  // namespace pelliward
