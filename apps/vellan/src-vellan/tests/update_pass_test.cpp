// The updater's part of the program through the headless twin: setup after the gate, the update
// passes with a fake updater facility and a fake clock, the restart prompt and its answers, and
// what the local commands make of the updater's state.

#include "desktop_updater/update_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop_updater/desktop_updater.hpp"
#include "desktop_updater/restart_prompt.hpp"
#include "program_test_support.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

using testing::ProgramHarness;

// What the fake facility announces and how each step ends; every call is logged.
struct FakeFacility {
  std::mutex mutex;
  std::vector<std::string> log;
  std::optional<std::string> build_error;
  std::optional<std::string> check_error;
  std::optional<std::string> download_error;
  std::optional<std::string> install_error;
  std::string left_behind;  // what an install that went through could not remove
  std::optional<std::string> version = "2.0.0";  // nullopt: no newer release

  void note(std::string entry) {
    std::scoped_lock lock(mutex);
    log.push_back(std::move(entry));
  }
  std::vector<std::string> calls() {
    std::scoped_lock lock(mutex);
    return log;
  }
};

template <class T>
std::expected<T, std::string> fail_or(const std::optional<std::string>& error, T value) {
  if (error) {
    return std::unexpected(*error);
  }
  return value;
}

class FakeUpdater final : public vellan::Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<FakeFacility> facility) : facility_(std::move(facility)) {}

  std::expected<std::optional<vellan::UpdateRelease>, std::string> check() override {
    facility_->note("check");
    std::optional<vellan::UpdateRelease> release;
    if (facility_->version) {
      release = vellan::UpdateRelease{};
      release->version = *facility_->version;
    }
    return fail_or(facility_->check_error, release);
  }
  std::expected<std::vector<std::uint8_t>, std::string> download(
      const vellan::UpdateRelease& release, const vellan::DownloadObserver&) override {
    facility_->note("download " + release.version);
    return fail_or(facility_->download_error, std::vector<std::uint8_t>{1, 2, 3});
  }
  std::expected<vellan::Installed, std::string> install(
      const vellan::UpdateRelease& release, std::span<const std::uint8_t> archive) override {
    facility_->note("install " + release.version + " " + std::to_string(archive.size()));
    return fail_or(facility_->install_error, vellan::Installed{facility_->left_behind});
  }

 private:
  std::shared_ptr<FakeFacility> facility_;
};

// Sets or clears an environment variable for one test; no other thread reads it meanwhile.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};
// NOLINTEND(concurrency-mt-unsafe)

class Updating : public ::testing::Test {
 public:
  void SetUp() override { start(); }

  // A fresh application through setup, with the fake facility behind its updater.
  void start() {
    harness = std::make_unique<ProgramHarness>();
    harness->app->set_updater_factory(
        [facility = facility]() -> std::expected<std::unique_ptr<vellan::Updater>, std::string> {
          if (facility->build_error) {
            return std::unexpected(*facility->build_error);
          }
          facility->note("build");
          return std::make_unique<FakeUpdater>(facility);
        });
    ASSERT_TRUE(harness->app->run_setup().has_value());
  }

  DesktopUpdater& updater() const { return *harness->app->state<DesktopUpdater>().value(); }

  std::optional<std::string> pending_version() {
    std::scoped_lock lock(updater().pending_mutex);
    return updater().pending_update ? std::optional(updater().pending_update->version)
                                    : std::nullopt;
  }

  // Runs the loop for `passes` passes; `between(n)` runs during the sleep after pass n (1-based).
  std::vector<std::string> run_passes(
      int passes, const std::function<void(int)>& between = [](int) {}) {
    int done = 0;
    const UpdateLoopHooks hooks{
        .sleep =
            [&](std::chrono::seconds delay) {
              facility->note("sleep " + std::to_string(delay.count()));
              if (done > 0) {
                between(done);
              }
              return done++ < passes;
            },
        .report = [&](const std::string& line) { reports.push_back(line); },
    };
    run_update_passes(*harness->app, hooks);
    return facility->calls();
  }

  ScopedVariable enabled{"PELLIWARD_DISABLE_UPDATER", nullptr};
  std::unique_ptr<ProgramHarness> harness;
  std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
  std::vector<std::string> reports;
};

TEST_F(Updating, SetupRegistersTheFacilityAndStartsTheThread) {
  EXPECT_TRUE(updater().enabled);
  const auto settings = harness->app->registered_updater();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->endpoints,
            (std::vector<std::string>{"https://updates.pelliward.com/desktop/latest.json"}));
  EXPECT_EQ(settings->pubkey.size(), 152U);
  EXPECT_TRUE(settings->require_signed_version);
  EXPECT_EQ(settings->current_version, "0.1.8");
  EXPECT_EQ(harness->threads->names(), std::vector<std::string>{"pelliward-updater"});
}

TEST_F(Updating, PassesStartAfterTwentySecondsThenSixHoursAfterEachPassEnds) {
  facility->version.reset();
  EXPECT_EQ(run_passes(3),
            (std::vector<std::string>{"sleep 20", "build", "check", "sleep 21600", "build", "check",
                                      "sleep 21600", "build", "check", "sleep 21600"}));
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(harness->app->dialogs().empty());
}

TEST_F(Updating, AnInstalledUpdateAsksToRestartAndLaterPassesOnlyAskAgain) {
  const auto calls = run_passes(4, [&](int pass) {
    if (pass == 2) {
      // The first dialog is still open during pass 2; "Later" closes it.
      EXPECT_TRUE(harness->app->answer_dialog(0, {vellan::DialogAnswer::Kind::cancel, {}}));
    }
  });
  // One download and install; later passes reach neither the feed nor the network.
  EXPECT_EQ(calls, (std::vector<std::string>{"sleep 20", "build", "check", "download 2.0.0",
                                             "install 2.0.0 3", "sleep 21600", "sleep 21600",
                                             "sleep 21600", "sleep 21600"}));
  EXPECT_TRUE(reports.empty());
  // Pass 1 shows the dialog, pass 2 finds it open, pass 3 (after "Later") shows it again and
  // pass 4 finds that one open.
  const auto dialogs = harness->app->dialogs();
  ASSERT_EQ(dialogs.size(), 2U);
  for (const auto& dialog : dialogs) {
    EXPECT_EQ(dialog.title, "Pelliward update ready");
    EXPECT_EQ(dialog.message,
              "Pelliward 2.0.0 is ready. Restart now to finish updating? Your workspace reopens "
              "automatically.");
    EXPECT_EQ(dialog.kind, vellan::MessageDialog::Kind::info);
    EXPECT_EQ(dialog.ok_label, "Restart now");
    EXPECT_EQ(dialog.cancel_label, "Later");
  }
  EXPECT_EQ(pending_version(), "2.0.0");
  EXPECT_EQ(harness->app->restart_count(), 0);

  // "Restart now" restarts once and leaves nothing pending; a late second answer does nothing.
  EXPECT_TRUE(harness->app->answer_dialog(1, {vellan::DialogAnswer::Kind::ok, {}}));
  EXPECT_EQ(harness->app->restart_count(), 1);
  EXPECT_FALSE(updater().prompt_open.load());
  EXPECT_EQ(pending_version(), std::nullopt);
  restart_into_update(*harness->app);
  EXPECT_EQ(harness->app->restart_count(), 1);
}

// The new tree is in place though the old one could not be removed: the restart is offered as
// after any install, and one line names what stayed.
TEST_F(Updating, AnInstallThatLeavesTheOldTreeStillAsksToRestart) {
  facility->left_behind = "cannot remove /opt/.pelliward.update-Ab12Cd:\nOperation not permitted";
  (void)run_passes(1);
  EXPECT_EQ(reports, std::vector<std::string>{
                         "Pelliward update installed, but the old tree remains: cannot remove "
                         "/opt/.pelliward.update-Ab12Cd:\\x0aOperation not permitted"});
  EXPECT_EQ(pending_version(), "2.0.0");
  ASSERT_EQ(harness->app->dialogs().size(), 1U);
  EXPECT_EQ(harness->app->dialogs()[0].title, "Pelliward update ready");
  EXPECT_TRUE(harness->app->answer_dialog(0, {vellan::DialogAnswer::Kind::ok, {}}));
  EXPECT_EQ(harness->app->restart_count(), 1);
}

// A restart that cannot start the new program keeps this one running, says so in one line, and
// keeps the installed update pending, so that the next pass asks again.
TEST_F(Updating, AFailedRestartKeepsTheProgramAndTheUpdate) {
  (void)run_passes(1);
  harness->app->fail_restarts("/opt/pelliward/bin/pelliward cannot be run:\nPermission denied");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(harness->app->answer_dialog(0, {vellan::DialogAnswer::Kind::ok, {}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Pelliward restart failed: /opt/pelliward/bin/pelliward cannot be run: Permission "
            "denied\n");
  EXPECT_EQ(harness->app->restart_count(), 0);
  EXPECT_EQ(harness->app->exit_status(), std::nullopt);
  EXPECT_EQ(pending_version(), "2.0.0");
  EXPECT_FALSE(updater().prompt_open.load());

  // Asked again, the restart goes through.
  harness->app->fail_restarts(std::nullopt);
  prompt_restart(*harness->app);
  EXPECT_TRUE(harness->app->answer_dialog(1, {vellan::DialogAnswer::Kind::ok, {}}));
  EXPECT_EQ(harness->app->restart_count(), 1);
  EXPECT_EQ(pending_version(), std::nullopt);
}

TEST_F(Updating, AFailedPassPrintsOneLineAndInstallsNothing) {
  struct Row {
    const char* name;
    std::optional<std::string> FakeFacility::*step;
    const char* error;
    std::vector<std::string> calls;
    const char* shown = nullptr;  // nullptr: the error as it is
  };
  const auto rows = std::to_array<Row>({
      {"build", &FakeFacility::build_error, "no updater", {}},
      {"check", &FakeFacility::check_error, "feed unreachable", {"build", "check"}},
      {"download",
       &FakeFacility::download_error,
       "Download request failed with status: 404",
       {"build", "check", "download 2.0.0"}},
      {"signature",
       &FakeFacility::download_error,
       "the signature does not verify\nat all\r",
       {"build", "check", "download 2.0.0"},
       "the signature does not verify\\x0aat all\\x0d"},
      // Text from the feed or the host never drives the terminal: control characters (C0, DEL,
      // C1) and bytes that are not UTF-8 are escaped; other text, é and € included, stays.
      {"feed text",
       &FakeFacility::check_error,
       "\"\x1b]0;owned\x07\x1b[2J\x7f\xc2\x9b"
       "31m\xff\xe2\x82\" \xc3\xa9\xe2\x82\xac\t",
       {"build", "check"},
       "\"\\x1b]0;owned\\x07\\x1b[2J\\x7f\\xc2\\x9b31m\\xff\\xe2\\x82\" \xc3\xa9\xe2\x82\xac\\x09"},
      // A backslash in the text is doubled: the text \x0a and a real line break read apart.
      {"backslashes",
       &FakeFacility::check_error,
       "C:\\x0a\n\\",
       {"build", "check"},
       "C:\\\\x0a\\x0a\\\\"},
      {"install",
       &FakeFacility::install_error,
       "not an installed tree",
       {"build", "check", "download 2.0.0", "install 2.0.0 3"}},
  });
  for (const Row& row : rows) {
    facility = std::make_shared<FakeFacility>();
    reports.clear();
    start();
    (*facility).*(row.step) = row.error;
    auto calls = run_passes(1);
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& c) { return c.starts_with("sleep"); }),
                calls.end());
    EXPECT_EQ(calls, row.calls) << row.name;
    const std::string line = std::string("Pelliward update check failed: ") +
                             (row.shown != nullptr ? row.shown : row.error);
    EXPECT_EQ(reports, std::vector<std::string>{line}) << row.name;
    EXPECT_EQ(pending_version(), std::nullopt) << row.name;
    EXPECT_TRUE(harness->app->dialogs().empty()) << row.name;
  }
}

TEST_F(Updating, OnlyARestartAnswerRestarts) {
  using Kind = vellan::DialogAnswer::Kind;
  const auto answers = std::to_array<std::pair<vellan::DialogAnswer, bool>>({
      {{Kind::ok, {}}, true},
      {{Kind::yes, {}}, true},
      {{Kind::custom, "Restart now"}, true},
      {{Kind::custom, "Later"}, false},
      {{Kind::custom, "restart now"}, false},
      {{Kind::cancel, {}}, false},
      {{Kind::no, {}}, false},
  });
  int restarts = 0;
  for (const auto& [answer, restarts_now] : answers) {
    {
      std::scoped_lock lock(updater().pending_mutex);
      updater().pending_update = PendingUpdate{"2.0.0"};
    }
    updater().prompt_open.store(true);
    handle_restart_answer(answer, *harness->app);
    restarts += restarts_now ? 1 : 0;
    EXPECT_EQ(harness->app->restart_count(), restarts) << answer.text;
    EXPECT_FALSE(updater().prompt_open.load()) << answer.text;
    EXPECT_EQ(pending_version().has_value(), !restarts_now) << answer.text;
  }
}

TEST(UpdaterSetup, TheGateDecidesWhatTheBootstrapPageMayDo) {
  struct Row {
    const char* variable;
    bool enabled;
    const char* diagnostics;
  };
  const auto rows = std::to_array<Row>({
      {nullptr, true, ""},
      {"yes", false, "Pelliward auto-update disabled: disabled by PELLIWARD_DISABLE_UPDATER\n"},
  });
  for (const Row& row : rows) {
    const ScopedVariable variable("PELLIWARD_DISABLE_UPDATER", row.variable);
    ProgramHarness harness;
    TRAY_CREATED.store(false);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(harness.app->run_setup().has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.diagnostics);
    TRAY_CREATED.store(false);
    ASSERT_TRUE(harness.app->state<DesktopUpdater>().has_value());
    EXPECT_EQ(harness.app->registered_updater().has_value(), row.enabled);
    EXPECT_EQ(harness.threads->names().size(), row.enabled ? 1U : 0U);

    const auto view = harness.app->webview("main");
    view->set_url(std::string(testing::kBootstrapUrl));
    const auto info =
        harness.app->invoke(view, "get_runtime_info", nlohmann::json::object())->wait().value();
    EXPECT_EQ(nlohmann::json::parse(info.text)["updaterEnabled"], row.enabled);
    const auto restart =
        harness.app->invoke(view, "restart_after_update", nlohmann::json::object())->get();
    if (row.enabled) {
      // It restarts (no pending update needed) and answers nothing of its own.
      EXPECT_TRUE(!restart || restart->text.empty()) << restart->text;
      EXPECT_EQ(harness.app->restart_count(), 1);
      // A restart that fails is answered with the reason; the program goes on.
      harness.app->fail_restarts("bin/pelliward is built for another machine");
      const auto failed =
          harness.app->invoke(view, "restart_after_update", nlohmann::json::object())->get();
      ASSERT_TRUE(failed.has_value());
      EXPECT_EQ(failed->text,
                "Pelliward could not restart: bin/pelliward is built for another machine");
      EXPECT_EQ(harness.app->restart_count(), 1);
    } else {
      ASSERT_TRUE(restart.has_value());
      EXPECT_EQ(restart->text, "Updates are not available in this build.");
      EXPECT_EQ(harness.app->restart_count(), 0);
    }
  }
}

}  // namespace
}  // namespace pelliward
