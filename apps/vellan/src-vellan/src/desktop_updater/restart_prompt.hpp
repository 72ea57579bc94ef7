#pragma once
// The question that follows an installed update: restart now or later. At most one dialog is
// open at a time; "Later" keeps the update pending, so the next pass asks again.

#include <string>
#include <string_view>
#include <vellan/app.hpp>
#include <vellan/dialog.hpp>

namespace pelliward {

inline constexpr std::string_view kRestartDialogTitle = "Pelliward update ready";
inline constexpr std::string_view kRestartNowLabel = "Restart now";
inline constexpr std::string_view kRestartLaterLabel = "Later";

[[nodiscard]] std::string restart_dialog_message(std::string_view version);

// Shows the dialog when an update is pending and none is open; returns without waiting for the
// user. Any thread (the updater thread in practice).
void prompt_restart(vellan::App& app);

// The dialog's answer, on the dialog facility's thread: closes the prompt and, on a restart
// answer, restarts into the update.
void handle_restart_answer(const vellan::DialogAnswer& answer, vellan::App& app);

// Takes the pending update and restarts the application; with nothing pending it does nothing.
// When the restart fails the program keeps running, the update stays pending and one line
// "Pelliward restart failed: " with the reason goes to standard error.
void restart_into_update(vellan::App& app);

}  // namespace pelliward
