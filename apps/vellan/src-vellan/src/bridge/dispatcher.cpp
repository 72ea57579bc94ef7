/*
 * Matches an invoke's command name against a fixed table and runs the matching body on one of two
 * paths. Inline commands run on the calling thread; those picked by runs_as_task travel in a
 * shared box to the runtime. Both paths look up the calling window, then the application state,
 * and reject the invoke when either is missing, except that restart_after_update needs only the
 * window. A new command needs an enumerator, a table row and either a case in run_inline or one in
 * runs_as_task and the task path.
 */
#include "bridge/dispatcher.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vellan/app.hpp>
#include <vellan/runtime.hpp>

#include "app/app_state.hpp"
#include "bridge/contract_document.hpp"
#include "bridge/declare_origins.hpp"
#include "bridge/drain_activations.hpp"
#include "bridge/handshake.hpp"
#include "bridge/installation.hpp"
#include "bridge/later_commands.hpp"
#include "bridge/open_external.hpp"
#include "local_commands/local_commands.hpp"
#include "notifications/desktop_notifications.hpp"

namespace pelliward {
namespace {

enum class Command : std::uint8_t {
  kNavigateToApp,
  kGetRuntimeInfo,
  kNativeHandshake,
  kRestartAfterUpdate,
  kNativeOpenExternal,
  kNativeDrainActivations,
  kNativeRevokeInstallation,
  kNativeExchangeInstallation,
  kNativeDeclareEmbeddedOrigins,
  kNativeRevokeStoredInstallation,
  kNativePrepareRemoteNotifications,
  kNativePresentDesktopNotification,
};

struct Route {
  std::string_view name;
  Command command;
};

// Ordered by name length; names of equal length in the order they are compared.
constexpr std::array<Route, 12> kRoutes = {{
    {"navigate_to_app", Command::kNavigateToApp},
    {"get_runtime_info", Command::kGetRuntimeInfo},
    {"native_handshake", Command::kNativeHandshake},
    {"restart_after_update", Command::kRestartAfterUpdate},
    {"native_open_external", Command::kNativeOpenExternal},
    {"native_drain_activations", Command::kNativeDrainActivations},
    {"native_revoke_installation", Command::kNativeRevokeInstallation},
    {"native_exchange_installation", Command::kNativeExchangeInstallation},
    {"native_declare_embedded_origins", Command::kNativeDeclareEmbeddedOrigins},
    {"native_revoke_stored_installation", Command::kNativeRevokeStoredInstallation},
    {"native_prepare_remote_notifications", Command::kNativePrepareRemoteNotifications},
    {"native_present_desktop_notification", Command::kNativePresentDesktopNotification},
}};

// Linear scan for an exact, case-sensitive match; "Native_handshake" finds nothing and is left to
// the shell.
std::optional<Command> route(std::string_view name) {
  for (const Route& candidate : kRoutes) {
    // Unequal lengths are dismissed before any characters are compared: a 16-character name is
    // compared only with "get_runtime_info" and "native_handshake".
    if (candidate.name.size() == name.size() && candidate.name == name) {
      return candidate.command;
    }
  }
  return std::nullopt;
}

// True for the commands that leave the delivering thread. Four of them return a result through
// run_task_body; the desktop notification is answered by callback in run_task.
bool runs_as_task(Command command) {
  switch (command) {
    case Command::kNativeRevokeInstallation:
    case Command::kNativeExchangeInstallation:
    case Command::kNativeRevokeStoredInstallation:
    case Command::kNativePrepareRemoteNotifications:
    case Command::kNativePresentDesktopNotification:
      return true;
    // A command listed neither here nor in run_inline would count as handled yet get no answer.
    default:
      return false;
  }
}

// Each command body reads the payload once, so it is moved into the call, not copied.
BridgeCall bridge_call(vellan::Invoke& invoke, const vellan::CallingWindow& window) {
  // Takes the payload out of the invoke, so call this once per invoke. A missing URL is kept as
  // the error in current_url for the command to judge.
  return BridgeCall{window.webview->current_url(), invoke.take_payload()};
}

void run_inline(vellan::Invoke& invoke, Command command, const vellan::CallingWindow& window,
                const AppState& state) {
  vellan::Resolver& resolver = invoke.resolver();
  switch (command) {
    // This command and the next take the invoke itself; the cases below return a result that is
    // answered here.
    case Command::kNavigateToApp:
      navigate_to_app(invoke, window, state);
      return;
    case Command::kGetRuntimeInfo:
      get_runtime_info(invoke, window, state);
      return;
    case Command::kNativeHandshake:
      respond_written(resolver,
                      write_handshake_result(native_handshake(bridge_call(invoke, window), state,
                                                              BRIDGE_CONTRACT_FINGERPRINT)));
      return;
    case Command::kNativeOpenExternal:
      respond_null_result(resolver, native_open_external(bridge_call(invoke, window), state,
                                                         invoke.app().opener()));
      return;
    case Command::kNativeDrainActivations:
      respond_written(resolver, write_drain_result(
                                    native_drain_activations(bridge_call(invoke, window), state)));
      return;
    case Command::kNativeDeclareEmbeddedOrigins:
      respond_null_result(resolver,
                          native_declare_embedded_origins(bridge_call(invoke, window), state));
      return;
    // Task commands and restart_after_update are diverted by handle_invoke before this switch.
    default:
      return;
  }
}

// The result of a task command answered on the worker itself; none for any other command.
std::optional<NullCommandResult> run_task_body(Command command, const BridgeCall& call,
                                               const AppState& state) {
  switch (command) {
    case Command::kNativeRevokeInstallation:
      return native_revoke_installation(call, state);
    case Command::kNativeExchangeInstallation:
      return native_exchange_installation(call, state);
    case Command::kNativeRevokeStoredInstallation:
      return native_revoke_stored_installation(call, state);
    case Command::kNativePrepareRemoteNotifications:
      return native_prepare_remote_notifications(call, state);
    default:
      return std::nullopt;
  }
}

// The task owns the whole invoke and takes its own arguments.
void run_task(const std::shared_ptr<vellan::Invoke>& boxed, Command command) {
  vellan::Invoke& invoke = *boxed;
  // Looked up on the worker, after the spawn, so a window that cannot be found by then becomes a
  // rejection.
  const auto window = invoke.calling_window();
  if (!window) {
    invoke.resolver().reject(window.error());
    return;
  }
  const auto state = invoke.state<AppState>();
  if (!state) {
    invoke.resolver().reject(state.error());
    return;
  }
  // The callback's copy of `boxed` keeps the invoke and its resolver alive after this function has
  // returned.
  if (command == Command::kNativePresentDesktopNotification) {
    // Answered once the notification is prepared, on its own thread: the worker goes on.
    native_present_desktop_notification(invoke.app(), bridge_call(invoke, *window), **state,
                                        [boxed](const NullCommandResult& result) {
                                          respond_null_result(boxed->resolver(), result);
                                        });
    return;
  }
  if (const auto result = run_task_body(command, bridge_call(invoke, *window), **state)) {
    respond_null_result(invoke.resolver(), *result);
  } else {
    // Reached only if runs_as_task() and run_task_body() disagree: answered, nothing run.
    invoke.resolver().reject("not a task command");
  }
}

}  // namespace

bool handle_invoke(vellan::Invoke invoke) {
  const std::optional<Command> command = route(invoke.command());
  if (!command) {
    return false;
  }
  // This path must end in a return, because it moves the invoke away.
  if (runs_as_task(*command)) {
    // The runtime's tasks are copyable functions; the move-only invoke travels in a shared box.
    auto boxed = std::make_shared<vellan::Invoke>(std::move(invoke));
    // `which` holds a copy of the command, as the local optional may be gone by the time the task
    // runs.
    vellan::runtime().spawn([boxed, which = *command] { run_task(boxed, which); });
    return true;
  }
  const auto window = invoke.calling_window();
  if (!window) {
    invoke.resolver().reject(window.error());
    // True even for a rejection: false would tell the shell that the name is foreign, and it would
    // reject an invoke already answered.
    return true;
  }
  // Handled before the state lookup, so it still runs when no state can be found.
  if (*command == Command::kRestartAfterUpdate) {
    restart_after_update(invoke, *window);
    return true;
  }
  const auto state = invoke.state<AppState>();
  if (!state) {
    invoke.resolver().reject(state.error());
    return true;
  }
  run_inline(invoke, *command, *window, **state);
  return true;
}

}  // namespace pelliward
