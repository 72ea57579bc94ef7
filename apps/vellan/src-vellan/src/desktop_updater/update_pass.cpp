/*
 * Checks for, downloads and installs updates in a loop, then hands over to the restart prompt.
 * Each pass first looks at the shared pending update: if one waits, the pass only asks again and
 * fetches nothing. Errors come back as text to run_update_passes, which reports them and carries
 * on.
 */
#include "desktop_updater/update_pass.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "desktop_updater/desktop_updater.hpp"
#include "desktop_updater/restart_prompt.hpp"
#include "vellan/diagnostic.hpp"

namespace pelliward {
namespace {

constexpr std::string_view kCheckFailed = "Pelliward update check failed: ";

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  (void)std::fputs(text.c_str(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace

std::expected<PassDone, std::string> check_for_update(vellan::App& app) {
  const auto state = app.state<DesktopUpdater>();
  if (!state) {
    return std::unexpected(state.error());
  }
  DesktopUpdater& updater = **state;
  {
    std::unique_lock lock(updater.pending_mutex);
    if (updater.pending_update) {
      // prompt_restart locks the same non-recursive mutex, so holding it here would deadlock.
      lock.unlock();
      prompt_restart(app);
      return PassDone{};
    }
  }

  auto built = app.build_updater();
  if (!built) {
    return std::unexpected(built.error());
  }
  auto checked = (*built)->check();
  if (!checked) {
    return std::unexpected(checked.error());
  }
  // A successful check without a release means there is nothing to install, which is not an error.
  if (!*checked) {
    return PassDone{};
  }
  const vellan::UpdateRelease& release = **checked;
  // The archive lives only for the rest of this pass.
  const auto archive = (*built)->download(release, [](const vellan::DownloadEvent&) {});
  if (!archive) {
    return std::unexpected(archive.error());
  }
  auto installed = (*built)->install(release, *archive);
  if (!installed) {
    return std::unexpected(installed.error());
  }
  // Installed, even when the old tree could not be removed: the restart is offered all the same.
  {
    std::scoped_lock lock(updater.pending_mutex);
    // Stored before the prompt, which returns without a dialog when nothing is pending.
    updater.pending_update = PendingUpdate{release.version};
  }
  prompt_restart(app);
  return PassDone{std::move(installed->left_behind)};
}

// The hooks supply waiting and reporting. A false result from sleep ends the loop, before the
// first pass or between passes; a failed pass does not, so the next interval tries again.
void run_update_passes(vellan::App& app, const UpdateLoopHooks& hooks) {
  if (!hooks.sleep(UPDATE_FIRST_CHECK_DELAY)) {
    return;
  }
  do {
    if (const auto pass = check_for_update(app); !pass) {
      hooks.report(vellan::diagnostic_line(kCheckFailed, pass.error()));
    } else if (!pass->left_behind.empty()) {
      hooks.report(vellan::left_behind_line(pass->left_behind));
    }
  } while (hooks.sleep(UPDATE_CHECK_INTERVAL));
}

void run_updater_thread(const std::shared_ptr<vellan::App>& app) {
  const UpdateLoopHooks hooks{
      .sleep =
          [](std::chrono::seconds delay) {
            std::this_thread::sleep_for(delay);
            return true;
          },
      .report = write_line,
  };
  run_update_passes(*app, hooks);
  // The hooks above never end the loop.
  std::abort();
}

}  // namespace pelliward
