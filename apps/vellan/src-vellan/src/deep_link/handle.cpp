/*
 * Routes the first acceptable link by how far the launch has come. handle_deep_links parks it
 * early in the launch, navigates for a login, and for an open link either queues and announces an
 * activation or navigates with the activation's id reserved. The activation store, used under its
 * mutex, detects repeats: on the parking and navigation paths an id is reserved before the link
 * takes effect, and released if the link is displaced or its navigation fails.
 */
#include "deep_link/handle.hpp"

#include <mutex>
#include <utility>

#include "activations/activations.hpp"
#include "activations/deliver.hpp"
#include "app/app_state.hpp"
#include "deep_link/accept.hpp"
#include "deep_link/deep_link_activation.hpp"
#include "window/navigation.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

using platform::url::Url;

// Failures are ignored: the window simply stays where it was.
void show_and_focus(const MainWindow& main) {
  (void)main.window->show();
  (void)main.window->set_focus();
}

// An unreadable or unparsable address counts as not the bootstrap page, so the link is then routed
// at once instead of parked.
bool shows_bootstrap_page(const MainWindow& main) {
  const auto current = main.webview->current_url();
  if (!current) {
    return false;
  }
  const auto url = platform::url::parse(*current);
  return url && is_local_asset_origin(*url);
}

bool navigated(const MainWindow& main, const Url& target) {
  return main.webview->navigate(platform::url::href(target)).has_value();
}

// Replaces the parked launch with the newest link. A login has no activation, so it skips the
// reservation and displaces whatever was parked.
void park(const AppState& state, const DeepLinkOutcome& outcome) {
  PendingLaunch launch;
  if (const auto* login = std::get_if<LoginOutcome>(&outcome)) {
    launch.target = login->url;
  } else {
    launch.target = std::get<OpenOutcome>(outcome).target;
  }
  launch.activation = make_deep_link_activation(outcome);

  const std::scoped_lock launch_lock(state.pending_launch->mutex);
  const std::scoped_lock activations_lock(state.activations->mutex);
  ActivationStore& store = state.activations->store;
  // The new id is reserved before the old one is released; a repeat of the parked link is
  // therefore refused here and leaves the slot untouched.
  if (launch.activation && !reserve_activation_id(store, *launch.activation)) {
    return;  // the link parked before stays
  }
  std::optional<PendingLaunch>& slot = state.pending_launch->launch;
  // The displaced link will not be opened, so its id must not stay reserved and make a later
  // opening look like a repeat.
  if (slot && slot->activation) {
    release_reserved_activation_id(store, slot->activation->activation_id);
  }
  slot = std::move(launch);
}

void route_login(const MainWindow& main, const LoginOutcome& login) {
  if (navigated(main, login.url)) {
    show_and_focus(main);
  }
}

// The window comes forward after a success or a replay; on any other failure it is left alone. The
// lock is dropped before the window calls.
void route_open(vellan::App& app, const AppState& state, const MainWindow& main,
                const OpenOutcome& open, bool handshake_complete) {
  // Holds a value because the outcome is an open link, so the dereferences below are valid.
  const auto activation = make_deep_link_activation(open);
  std::unique_lock lock(state.activations->mutex);
  ActivationStore& store = state.activations->store;
  if (handshake_complete) {
    const StoreResult queued = enqueue_activation(store, *activation);
    if (queued) {
      const bool delivered = deliver_activation(app, *activation).has_value();
      lock.unlock();
      if (delivered) {
        show_and_focus(main);
      }
    } else if (queued.error() == NativeErrorCode::kReplayed) {
      lock.unlock();
      show_and_focus(main);
    }
    return;
  }
  const StoreResult reserved = reserve_activation_id(store, *activation);
  if (!reserved) {
    lock.unlock();
    if (reserved.error() == NativeErrorCode::kReplayed) {
      show_and_focus(main);
    }
    return;
  }
  // Held across the navigation so that a repeat of the link in between is seen as one.
  if (!navigated(main, open.target)) {
    // Gives the id back after a failed navigation, so that opening the link again is not taken for
    // a repeat.
    release_reserved_activation_id(store, activation->activation_id);
    return;
  }
  const bool consumed =
      consume_reserved_activation_id(store, activation->activation_id).has_value();
  lock.unlock();
  if (consumed) {
    show_and_focus(main);
  }
}

}  // namespace

void handle_deep_links(vellan::App& app, const AppState& state, std::span<const Url> links) {
  std::optional<DeepLinkOutcome> outcome;
  for (const Url& link : links) {
    if ((outcome = accept_deep_link(link))) {
      break;
    }
  }
  if (!outcome) {
    return;
  }
  const auto main = find_main_window(app);
  if (!main) {
    return;
  }
  // Both conditions are needed: once the launch has started, or the window has left the bootstrap
  // page, a link is routed directly.
  const bool launch_phase = !state.launch_started->get().has_value() && shows_bootstrap_page(*main);
  const bool handshake_complete = state.handshake_complete->load();
  if (launch_phase) {
    park(state, *outcome);
  } else if (const auto* login = std::get_if<LoginOutcome>(&*outcome)) {
    route_login(*main, *login);
  } else {
    route_open(app, state, *main, std::get<OpenOutcome>(*outcome), handshake_complete);
  }
}

// All or nothing: one text that does not parse discards the others too.
std::optional<std::vector<Url>> parse_links(const std::vector<std::string>& texts) {
  std::vector<Url> links;
  links.reserve(texts.size());
  for (const std::string& text : texts) {
    auto link = platform::url::parse(text);
    if (!link) {
      return std::nullopt;
    }
    links.push_back(std::move(*link));
  }
  return links;
}

void on_deep_link_event(vellan::App& app, const AppState& state,
                        const vellan::EventPayload& payload) {
  if (!payload.is_array()) {
    return;
  }
  std::vector<std::string> texts;
  // Each element is checked before any link is acted on, so a mixed array has no partial effect.
  for (const auto& element : payload) {
    if (!element.is_string()) {
      return;
    }
    texts.push_back(element.get<std::string>());
  }
  if (const auto links = parse_links(texts)) {
    handle_deep_links(app, state, *links);
  }
}

}  // namespace pelliward
