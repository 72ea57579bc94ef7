#include "desktop_updater/update_pass.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "desktop_updater/desktop_updater.hpp"
#include "desktop_updater/restart_prompt.hpp"

namespace pelliward {
namespace {

constexpr std::string_view kCheckFailed = "Pelliward update check failed: ";

// One diagnostic line, whatever the facility's text holds.
std::string failure_line(std::string_view error) {
  std::string line(kCheckFailed);
  line += error;
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  (void)std::fputs(text.c_str(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace

std::expected<void, std::string> check_for_update(vellan::App& app) {
  const auto state = app.state<DesktopUpdater>();
  if (!state) {
    return std::unexpected(state.error());
  }
  DesktopUpdater& updater = **state;
  {
    std::unique_lock lock(updater.pending_mutex);
    if (updater.pending_update) {
      lock.unlock();
      prompt_restart(app);
      return {};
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
  if (!*checked) {
    return {};
  }
  const vellan::UpdateRelease& release = **checked;
  // The archive lives only for the rest of this pass.
  const auto archive = (*built)->download(release, [](const vellan::DownloadEvent&) {});
  if (!archive) {
    return std::unexpected(archive.error());
  }
  if (auto installed = (*built)->install(release, *archive); !installed) {
    return installed;
  }
  {
    std::scoped_lock lock(updater.pending_mutex);
    updater.pending_update = PendingUpdate{release.version};
  }
  prompt_restart(app);
  return {};
}

void run_update_passes(vellan::App& app, const UpdateLoopHooks& hooks) {
  if (!hooks.sleep(UPDATE_FIRST_CHECK_DELAY)) {
    return;
  }
  do {
    if (const auto pass = check_for_update(app); !pass) {
      hooks.report(failure_line(pass.error()));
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
