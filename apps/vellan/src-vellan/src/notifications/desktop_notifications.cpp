/*
 * Posts desktop notifications and turns a click into an activation. The command body validates the
 * request and asks the guards for admission, then hands a context either to a new thread or to the
 * thread of a notification that gives up its slot. That thread prepares the notification, answers
 * the page, blocks until the user reacts, and then ends or goes on with the request that took its
 * slot. The guards are shared by all these threads: their mutex covers the list of waiting
 * notifications, and their in-flight count stands for the occupied slots.
 */
#include "notifications/desktop_notifications.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <platform/uuid.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "activations/activations.hpp"
#include "activations/deliver.hpp"
#include "app/app_state.hpp"
#include "bridge/gated_command.hpp"
#include "bridge/later_commands.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

constexpr std::string_view kCommand = "native_present_desktop_notification";

std::uint64_t unix_ms_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The list and the notification's thread share ownership, so the object outlives its removal from
// the list.
void list_as_waiting(NotificationGuards& guards, std::shared_ptr<WaitingNotification> waiting) {
  std::lock_guard lock(guards.mutex);
  guards.waiting.push_back(std::move(waiting));
}

// A click on the notification itself gets the same name as its button, "default". A reply passes
// its text on, so it activates only when that text is an accepted action name. An error or another
// kind of response gives nullopt, and nothing is activated.
std::optional<std::string> action_name(
    const std::expected<vellan::NotificationResponse, std::string>& response) {
  if (!response) {
    return std::nullopt;
  }
  switch (response->kind) {
    case vellan::NotificationResponse::Kind::clicked:
      return std::string(NOTIFICATION_ACTION_ID);
    case vellan::NotificationResponse::Kind::action:
    case vellan::NotificationResponse::Kind::reply:
      return response->text;
    default:
      return std::nullopt;
  }
}

}  // namespace

void native_present_desktop_notification(vellan::App& app, const BridgeCall& call,
                                         const AppState& state, NullResultSink answer) {
  native_present_desktop_notification(
      app, call, state, NotificationGuardsInUse{&process_notification_guards(), uptime_now},
      std::move(answer));
}

void native_present_desktop_notification(vellan::App& app, const BridgeCall& call,
                                         const AppState& state,
                                         const NotificationGuardsInUse& in_use,
                                         NullResultSink answer) {
  auto request =
      pass_bridge_steps(call, state, kCommand, read_present_desktop_notification_request);
  if (!request) {
    // The error is already a complete command result and goes to the page unchanged.
    answer(request.error());
    return;
  }
  const NotificationKey key{request->workspace_id, request->event_id};
  const auto admitted = admit_notification(*in_use.guards, key, in_use.clock());
  // Answered as success, because this event of this workspace has already been admitted.
  if (admitted.admission == Admission::kDuplicate) {
    answer(null_success(request->request_id));
    return;
  }
  if (admitted.admission == Admission::kFull) {
    answer(null_failure(request->request_id, make_native_error(NativeErrorCode::kInternal, true)));
    return;
  }
  std::string title(DEFAULT_NOTIFICATION_TITLE);
  std::string body(DEFAULT_NOTIFICATION_BODY);
  // Title and body are used only as a pair: a request with a title alone gets both default texts.
  if (request->title && request->body) {
    title = *request->title;
    body = *request->body;
  }
  // Shared, not moved into the thread, so that `answer` can still be reached below when the thread
  // cannot be started.
  auto context = std::make_shared<NotificationThreadContext>(NotificationThreadContext{
      app.shared_from_this(), request->request_id, request->event_id, request->workspace_id,
      std::move(title), std::move(body), in_use.guards, std::move(answer)});
  if (admitted.taken_over) {
    // Its thread goes on with this request once the notification it waits on is off the desktop.
    admitted.taken_over->handover.set_value(std::move(context));
    // Ends the older thread's wait in deliver(). The context was handed over first, so it is ready
    // when that thread asks `successor` for it.
    admitted.taken_over->notification->withdraw();
    return;
  }
  try {
    // From here the context belongs to the thread, which moves out of it; this function must not
    // touch it again unless the start failed.
    std::thread([context] { run_notification_thread(std::move(*context)); }).detach();
  } catch (const std::system_error&) {
    // No thread to prepare it and wait on the user: as if the preparation had failed.
    undo_admission(*in_use.guards, key);
    context->answer(
        null_failure(request->request_id, make_native_error(NativeErrorCode::kInternal, true)));
  }
}

std::expected<std::unique_ptr<vellan::PreparedNotification>, std::string>
prepare_desktop_notification(vellan::App& app, const std::string& title, const std::string& body) {
  return app.build_notification(vellan::NotificationSpec{
      std::string(NOTIFICATION_APP_NAME),
      title,
      body,
      {{std::string(NOTIFICATION_ACTION_ID), std::string(NOTIFICATION_ACTION_LABEL)}},
      std::string(NOTIFICATION_ICON_NAME)});
}

void run_notification_thread(NotificationThreadContext context) {
  // Refers to the guards themselves, not to the context's member, so it stays valid when `context`
  // is replaced at the end of a turn.
  NotificationGuards& guards = *context.guards;
  for (;;) {
    auto prepared = prepare_desktop_notification(*context.app, context.title, context.body);
    // This return skips the decrement at the end and leaves it to `undo_admission` to give back
    // what the admission took, as when a thread cannot be started.
    if (!prepared) {
      undo_admission(guards, NotificationKey{context.workspace_id, context.event_id});
      context.answer(
          null_failure(context.request_id, make_native_error(NativeErrorCode::kInternal, true)));
      return;
    }
    const auto waiting = std::make_shared<WaitingNotification>(std::move(*prepared));
    // Listed before the page gets its answer and before the blocking deliver(), so that a newer
    // request can find it for as long as it waits.
    list_as_waiting(guards, waiting);
    context.answer(null_success(context.request_id));
    context.answer = nullptr;  // the invoke is done with; the wait may be long
    if (const auto action = action_name(waiting->notification->deliver())) {
      activate_from_notification(context, *action);
    }
    bool taken_over = false;
    {
      // Removal and the read of `taken_over` share one lock: once off the list, the notification
      // can no longer be picked, so the flag is final.
      std::lock_guard lock(guards.mutex);
      std::erase(guards.waiting, waiting);
      taken_over = waiting->taken_over;
    }
    if (!taken_over) {
      break;
    }
    std::shared_ptr<NotificationThreadContext> next;
    try {
      // Blocks until the newer request hands over its context. A promise destroyed without a value
      // throws, and `next` stays null.
      next = waiting->successor.get();
    } catch (const std::future_error&) {
      // The request that took the slot over ended before handing itself over.
    }
    if (!next) {
      break;
    }
    // The next turn serves the newer request in the same slot, so the in-flight count does not
    // change.
    context = std::move(*next);
  }
  // Lowered once for each thread, however many requests it served in turn. A handover that never
  // came also ends here and frees the slot.
  guards.in_flight.fetch_sub(1);
}

void activate_from_notification(const NotificationThreadContext& context, std::string_view action) {
  if (action != "default" && action != "open") {
    return;
  }
  // Without the application state or a random id no activation can be built, and the click is
  // dropped.
  const auto state = context.app->state<AppState>();
  const auto id = platform::uuid::random_v4();
  if (!state || !id) {
    return;
  }
  NotificationTarget target;
  target.event_id = context.event_id;
  target.workspace_id = context.workspace_id;
  const ActivationEnvelope envelope{platform::uuid::to_string(*id), ActivationKind::kNotification,
                                    unix_ms_now(), std::move(target)};
  {
    // The lock covers the enqueue alone; the block ends before the delivery and the window calls,
    // so neither runs while it is held.
    auto& activations = *(*state)->activations;
    std::lock_guard lock(activations.mutex);
    // An activation the store refuses is not announced, and the window is not raised either.
    if (!enqueue_activation(activations.store, envelope)) {
      return;
    }
  }
  (void)deliver_activation(*context.app, envelope);
  if (const auto main = find_main_window(*context.app)) {
    (void)main->window->show();
    (void)main->window->set_focus();
  }
}

}  // namespace pelliward
