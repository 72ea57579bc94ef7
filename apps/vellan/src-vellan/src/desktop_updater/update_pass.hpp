#pragma once
// The background updater: one pass 20 s after its thread starts, then one every six hours,
// counted from the end of the previous pass. A pass checks the feed, downloads and verifies a
// newer release, installs it at once and asks to restart; while an installed update waits for
// its restart, a pass only asks again.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vellan/app.hpp>

namespace pelliward {

inline constexpr std::chrono::seconds UPDATE_FIRST_CHECK_DELAY{20};
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{21600};

inline constexpr std::string_view kUpdaterThreadName = "pelliward-updater";

// A pass that went through. `left_behind` names what an install could not remove beside the
// tree (the update is installed all the same); empty otherwise.
struct PassDone {
  std::string left_behind;
};

// One pass, on the calling thread (blocking; never the main thread). An error is the updater
// facility's text.
[[nodiscard]] std::expected<PassDone, std::string> check_for_update(vellan::App& app);

// What the loop waits with and reports to; tests replace both.
struct UpdateLoopHooks {
  // Waits `delay`; false ends the loop (only tests ever answer false).
  std::function<bool(std::chrono::seconds delay)> sleep;
  // A failed pass, or an install that left something behind: one line on standard error in the
  // program.
  std::function<void(const std::string& line)> report;
};

// The passes, until `hooks.sleep` answers false.
void run_update_passes(vellan::App& app, const UpdateLoopHooks& hooks);

// The updater thread's body: passes for as long as the process lives.
[[noreturn]] void run_updater_thread(const std::shared_ptr<vellan::App>& app);

}  // namespace pelliward
