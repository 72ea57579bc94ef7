/*
 * Asks whether to restart into an installed update and carries out the answer. prompt_restart
 * opens the dialog, its callback reaches handle_restart_answer, and a restart answer leads to
 * restart_into_update. The shared DesktopUpdater links the steps: the mutex guards the pending
 * update, and the atomic flag keeps a second dialog from opening.
 */
#include "desktop_updater/restart_prompt.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "desktop_updater/desktop_updater.hpp"

namespace pelliward {
namespace {

// Null when the state is not registered; callers then do nothing with it. The shared pointer keeps
// the state alive while they use it.
std::shared_ptr<DesktopUpdater> updater_state(const vellan::App& app) {
  auto state = app.state<DesktopUpdater>();
  return state ? std::move(*state) : nullptr;
}

bool means_restart(const vellan::DialogAnswer& answer) {
  switch (answer.kind) {
    case vellan::DialogAnswer::Kind::ok:
    case vellan::DialogAnswer::Kind::yes:
      return true;
    // A custom answer carries the button's text, so it is compared with the label the dialog was
    // given.
    case vellan::DialogAnswer::Kind::custom:
      return answer.text == kRestartNowLabel;
    case vellan::DialogAnswer::Kind::cancel:
    case vellan::DialogAnswer::Kind::no:
      break;
  }
  return false;
}

}  // namespace

std::string restart_dialog_message(std::string_view version) {
  std::string message = "Pelliward ";
  message += version;
  message += " is ready. Restart now to finish updating? Your workspace reopens automatically.";
  return message;
}

void prompt_restart(vellan::App& app) {
  const auto updater = updater_state(app);
  if (!updater) {
    return;
  }
  // Copied out so that the mutex is free before the dialog is built and shown.
  std::string version;
  {
    std::scoped_lock lock(updater->pending_mutex);
    if (!updater->pending_update) {
      return;
    }
    version = updater->pending_update->version;
  }
  // Of several simultaneous callers only the one that changes false to true goes on. It comes
  // after the pending check, so returning there cannot leave the flag set.
  if (updater->prompt_open.exchange(true)) {
    return;
  }
  vellan::MessageDialog dialog{
      .title = std::string(kRestartDialogTitle),
      .message = restart_dialog_message(version),
      .kind = vellan::MessageDialog::Kind::info,
      .ok_label = std::string(kRestartNowLabel),
      .cancel_label = std::string(kRestartLaterLabel),
  };
  // A weak handle: an answer that comes after the application is gone has nothing to restart.
  std::weak_ptr<vellan::App> weak = app.shared_from_this();
  app.show_message_dialog(std::move(dialog), [weak](const vellan::DialogAnswer& answer) {
    if (const auto strong = weak.lock()) {
      handle_restart_answer(answer, *strong);
    }
  });
}

void handle_restart_answer(const vellan::DialogAnswer& answer, vellan::App& app) {
  const bool restart = means_restart(answer);
  if (const auto updater = updater_state(app)) {
    // Cleared before restarting, so that a failed restart does not block the next prompt.
    updater->prompt_open.store(false);
  }
  if (restart) {
    restart_into_update(app);
  }
}

void restart_into_update(vellan::App& app) {
  const auto updater = updater_state(app);
  if (!updater) {
    return;
  }
  std::optional<PendingUpdate> taken;
  {
    std::scoped_lock lock(updater->pending_mutex);
    // Taking the value out under the lock means that of two concurrent calls only one finds an
    // update and restarts.
    taken = std::exchange(updater->pending_update, std::nullopt);
  }
  if (!taken) {
    return;
  }
  auto restarted = app.restart();
  if (restarted) {
    return;
  }
  // This program keeps running; the installed update still waits for a restart, and the next
  // pass asks again.
  {
    std::scoped_lock lock(updater->pending_mutex);
    // An update stored during the attempt is kept in preference to the one taken earlier.
    if (!updater->pending_update) {
      updater->pending_update = std::move(taken);
    }
  }
  std::string line = "Pelliward restart failed: " + restarted.error() + "\n";
  // Line breaks inside the reason become spaces, while the loop stops before the last character to
  // keep the final newline: "a\r\nb" is printed as "a  b" on one line.
  for (auto it = line.begin(); it + 1 != line.end(); ++it) {
    if (*it == '\n' || *it == '\r') {
      *it = ' ';
    }
  }
  (void)std::fputs(line.c_str(), stderr);
}

}  // namespace pelliward
