// The setup step through the registration `run` makes: the main window it builds, its
// background, the tray, and the stored origins reaching the navigation handler.

#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <platform/url.hpp>
#include <string>
#include <vellan/runtime.hpp>

#include "app/app_identity.hpp"
#include "context/page_scripts.hpp"
#include "program_test_support.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

using testing::ProgramHarness;

// Gives each test a fresh harness. TRAY_CREATED lives outside the harness and outlasts it, so it
// is cleared on both sides of a test: one that built a tray would otherwise leave true behind for
// the next.
class Setup : public ::testing::Test {
 public:
  void SetUp() override { TRAY_CREATED.store(false); }
  void TearDown() override { TRAY_CREATED.store(false); }

  ProgramHarness harness;
};

TEST_F(Setup, BuildsTheMainWindowOnTheBootstrapPageWithBothScripts) {
  ASSERT_TRUE(harness.app->run_setup().has_value());
  const auto windows = harness.app->created_windows();
  ASSERT_EQ(windows.size(), 1U);
  const vellan::WindowConfig& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Pelliward");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 820));
  EXPECT_EQ(main.min_width, 320);
  EXPECT_EQ(main.min_height, 480);

  // The bridge script first, exactly as `run` handed it over; then the launch overlay.
  ASSERT_EQ(main.init_scripts.size(), 2U);
  EXPECT_EQ(main.init_scripts[0].source, "/* bridge script */");
  const std::string& overlay = main.init_scripts[1].source;
  EXPECT_TRUE(main.init_scripts[0].main_frame_only);
  EXPECT_TRUE(main.init_scripts[1].main_frame_only);
  // Both placeholders of the template begin with this prefix, so a single search proves that
  // neither was left unfilled.
  EXPECT_EQ(overlay.find("__PELLIWARD_"), std::string::npos);
  EXPECT_NE(overlay.find("var allowedOrigin = \"https://app.pelliward.com\";"), std::string::npos);
  // No deadline until navigate_to_app hands one over: the overlay starts off.
  EXPECT_NE(overlay.find("var launchDeadlineUnixMs = 0;"), std::string::npos);

  const auto window = harness.app->window("main");
  // The window is already visible once setup returns. The call list below is compared whole, so a
  // further recorded call on the window would fail the test as well as a missing one.
  EXPECT_TRUE(window->visible());
  // The headless desktop is light.
  EXPECT_EQ(window->calls(), std::vector<std::string>{"set_background_color"});
  EXPECT_EQ(harness.app->webview("main")->background_color(), kLightBackground);
}

TEST_F(Setup, TrayIsBuiltWithItsTwoItemsAndAFailingTrayIsNoFailure) {
  ASSERT_TRUE(harness.app->run_setup().has_value());
  EXPECT_TRUE(TRAY_CREATED.load());
  const auto trays = harness.app->trays();
  ASSERT_EQ(trays.size(), 1U);
  EXPECT_EQ(trays[0].tooltip, "Pelliward");
  EXPECT_EQ(trays[0].icon.width, 32);
  EXPECT_EQ(trays[0].icon.height, 32);
  // Four bytes for each pixel, so 32 x 32 gives 4096 bytes.
  EXPECT_EQ(trays[0].icon.rgba.size(), 32U * 32U * 4U);
  ASSERT_EQ(trays[0].menu.size(), 2U);
  EXPECT_EQ(trays[0].menu[0].id, "pelliward-tray-open");
  EXPECT_EQ(trays[0].menu[0].label, "Open Pelliward");
  EXPECT_EQ(trays[0].menu[1].id, "pelliward-tray-quit");
  EXPECT_EQ(trays[0].menu[1].label, "Quit Pelliward");
  EXPECT_TRUE(trays[0].menu[0].enabled && trays[0].menu[1].enabled);

  // The setup above left the flag true. Without this reset the check after the failing tray would
  // read that old value.
  TRAY_CREATED.store(false);
  // A second application, because the tray of the first one is already built and the error has to
  // be in place before setup runs.
  ProgramHarness no_host;
  no_host.app->set_tray_error("no D-Bus session bus");
  ::testing::internal::CaptureStderr();
  // The tray error goes to stderr only, and setup still reports success. Capture starts right
  // before this call, so the text compared is what this setup printed.
  ASSERT_TRUE(no_host.app->run_setup().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Desktop tray unavailable: no D-Bus session bus\n");
  EXPECT_FALSE(TRAY_CREATED.load());
  // Without a tray, closing the main window closes it.
  EXPECT_FALSE(no_host.app->close_request("main"));
}

TEST_F(Setup, NoIconMeansNoTrayAndOneLine) {
  // Calls setup_app directly instead of going through run_setup, since the context must be changed
  // before setup sees it. The application is a new one, while the state is borrowed from the
  // fixture's harness.
  const auto app = vellan::headless::HeadlessApp::create();
  auto context = build_application_context(built_in_assets());
  ASSERT_TRUE(context.has_value());
  // Building the context succeeded, so the icon is taken away here to reach the branch without
  // one. Setup must still return a value.
  context->default_window_icon.reset();
  testing::StartedThreads threads;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_app(*app, *harness.state, "", *context, threads.starter()).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Desktop tray unavailable: app icon is missing\n");
  EXPECT_TRUE(app->trays().empty());
  EXPECT_FALSE(TRAY_CREATED.load());
}

TEST_F(Setup, WindowErrorsEndSetup) {
  harness.app->set_create_window_error("no display");
  // The text of the window error comes back unchanged as the error of setup.
  EXPECT_EQ(harness.app->run_setup(), std::unexpected(std::string("no display")));
  // Setup stops at the window, before it gets to the tray. A tray listed here would mean that the
  // order had changed.
  EXPECT_TRUE(harness.app->trays().empty());
}

TEST_F(Setup, AFailedLoadKeepsOnlyTheBootstrapPageAndTellsIt) {
  ASSERT_TRUE(harness.app->run_setup().has_value());
  const auto view = harness.app->webview("main");
  const vellan::LoadFailure offline{"https://app.pelliward.com/", "Error resolving host", false};
  // The two raw literals join into one script. The failure's text travels in it as a quoted
  // string, and the comparison is exact, spaces included.
  const std::string told = R"(window.dispatchEvent(new CustomEvent("pelliward://launch-failed", )"
                           R"({detail: "Error resolving host"}));)";
  struct Row {
    const char* shown;  // the page still shown when the load fails
    bool cancelled;
    bool kept;
  };
  // The handler decides by the page shown and the cancelled flag, not by the address that failed,
  // which is the same in each row. The last row shows that a host resembling the bootstrap page's,
  // with another scheme and a port, does not count as that page.
  const auto rows = std::to_array<Row>({
      {"vellan://localhost/index.html", false, true},
      // Replaced by another load, or stopped: nothing to show.
      {"vellan://localhost/index.html", true, false},
      // Once the web application has loaded, a failure is the engine's to show.
      {"https://app.pelliward.com/inbox", false, false},
      {"http://vellan.localhost:8080/index.html", false, false},
  });
  for (const auto& row : rows) {
    view->set_url(std::string(row.shown));
    // The view keeps its scripts from row to row, so the count is taken anew each time. The first
    // row adds one script, and the following rows must leave the count where that row put it.
    const auto before = view->scripts().size();
    vellan::LoadFailure failure = offline;
    failure.cancelled = row.cancelled;
    EXPECT_EQ(harness.app->load_failed("main", failure), row.kept) << row.shown;
    const auto scripts = view->scripts();
    if (row.kept) {
      ASSERT_EQ(scripts.size(), before + 1) << row.shown;
      EXPECT_EQ(scripts.back(), told);
    } else {
      EXPECT_EQ(scripts.size(), before) << row.shown;
    }
  }
  // When the view cannot even tell its address, the page is not taken for the bootstrap page, and
  // the failure is not handled here.
  view->set_url(std::unexpected(std::string("gone")));
  EXPECT_EQ(harness.app->load_failed("main", offline), false);
}

TEST_F(Setup, StoredOriginsReachTheNavigationPolicyButNotNewWindows) {
  // The process id keeps test programs running at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("pelliward-setup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before setup reads it.
  std::ofstream(dir / "embedded-origins.json") << R"({"origins":["https://*.example.com"]})";
  // Left by a writer killed an hour ago: removed at start.
  const auto left = dir / "embedded-origins.json.0123456789abcdef.tmp";
  std::ofstream(left) << "{";
  // Must follow the write, which sets the time to now. A temporary file that looks fresh could
  // belong to a writer still at work and would be kept.
  std::filesystem::last_write_time(
      left, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // Must come before run_setup, which loads the origins and sweeps the leftovers from this
  // directory.
  harness.app->set_data_dir(dir);
  ASSERT_TRUE(harness.app->run_setup().has_value());
  EXPECT_FALSE(std::filesystem::exists(left));
  // The directory can go already: the origins were loaded during setup, and the requests below are
  // judged by the list in memory.
  std::filesystem::remove_all(dir);

  struct Row {
    const char* url;
    bool loads;
    const char* opened;  // by the system's handler, or nothing
  };
  // The stored wildcard covers a.example.com but not example.com itself, which goes to the
  // system's handler instead. Plain http to the application's host, file addresses and text that
  // is no address neither load nor open.
  const auto navigations = std::to_array<Row>({
      {"https://app.pelliward.com/inbox?x=1#y", true, nullptr},
      {"https://a.example.com/embed", true, nullptr},
      {"https://example.com/", false, "https://example.com/"},
      {"https://user:pw@example.org/", false, "https://user:pw@example.org/"},
      {"mailto:someone@example.com", false, "mailto:someone@example.com"},
      {"http://app.pelliward.com/", false, nullptr},
      {"file:///etc/passwd", false, nullptr},
      {"not a url", false, nullptr},
  });
  for (const auto& n : navigations) {
    EXPECT_EQ(harness.app->navigate_request("main", n.url), n.loads) << n.url;
  }
  struct NewWindow {
    const char* url;
    const char* opened;
  };
  // The stored origins do not count here: a.example.com loads as a navigation above, yet as a new
  // window it goes to the system's handler. The address with a user name and password is handed
  // over as a navigation but dropped as a new window.
  const auto new_windows = std::to_array<NewWindow>({
      {"https://a.example.com/embed", "https://a.example.com/embed"},
      {"https://user:pw@example.org/", nullptr},
      {"about:blank", nullptr},
      {"https://app.pelliward.com:8443/", "https://app.pelliward.com:8443/"},
      {"https://app.pelliward.com/chats/7", nullptr},  // loads in the main window instead
  });
  for (const auto& w : new_windows) {
    // The answer is true in each row, whether the address is opened outside, loaded in the main
    // window or dropped.
    EXPECT_TRUE(harness.app->new_window_request("main", w.url)) << w.url;
  }
  // Openings may still be under way on the runtime when the requests return, so the opener's list
  // is read only once it is idle.
  vellan::runtime().wait_idle();

  std::vector<std::string> expected_opened;
  for (const auto& n : navigations) {
    if (n.opened != nullptr) {
      expected_opened.emplace_back(n.opened);
    }
  }
  for (const auto& w : new_windows) {
    if (w.opened != nullptr) {
      expected_opened.emplace_back(w.opened);
    }
  }
  auto opened = harness.app->headless_opener().opened();
  // Sorting both lists leaves the order of the openings out of the comparison, while a missing,
  // extra or doubled one still shows. Three navigations and two new windows make five.
  std::sort(opened.begin(), opened.end());
  std::sort(expected_opened.begin(), expected_opened.end());
  EXPECT_EQ(opened, expected_opened);
  // Lists only loads the program started itself. The navigations allowed above were merely
  // answered and do not appear.
  EXPECT_EQ(harness.app->webview("main")->navigations(),
            std::vector<std::string>{"https://app.pelliward.com/chats/7"});
  // The shell never gets a window out of it.
  EXPECT_EQ(harness.app->created_windows().size(), 1U);
}

TEST_F(Setup, ParksTheLaunchLinksAndHearsTheLinksOfLaterLaunches) {
  // The first entry is not a pelliward link and must be passed over, so that the second one is
  // parked.
  harness.app->set_launch_deep_links(
      std::vector<std::string>{"https://not.a.deep.link/", "pelliward://auth/callback?code=abc"});
  ASSERT_TRUE(harness.app->run_setup().has_value());
  {
    // The parked launch is guarded by its own mutex. The block ends the lock before second_launch
    // runs below.
    const std::scoped_lock lock(harness.state->pending_launch->mutex);
    ASSERT_TRUE(harness.state->pending_launch->launch.has_value());
    // The callback link is parked in translated form: its code moves to the login page of the
    // application's origin.
    EXPECT_EQ(platform::url::href(harness.state->pending_launch->launch->target),
              "https://app.pelliward.com/login?code=abc");
  }
  const auto view = harness.app->webview("main");
  // Parking must not navigate; the bootstrap page stays until the launch starts.
  EXPECT_TRUE(view->navigations().empty());

  (void)harness.state->launch_started->set_once(std::chrono::steady_clock::now());
  // With launch_started set, the link is followed at once instead of being parked. The first
  // argument is the program's name, and %2Ftickets decodes to the path /tickets.
  harness.app->second_launch({"pelliward", "pelliward://open?path=%2Ftickets"}, "/");
  EXPECT_EQ(view->navigations(), std::vector<std::string>{"https://app.pelliward.com/tickets"});
}

TEST_F(Setup, EndsWhenTheLaunchLinksCannotBeRead) {
  harness.app->set_launch_deep_links(std::unexpected(std::string("no links for you")));
  EXPECT_EQ(harness.app->run_setup(), std::unexpected(std::string("no links for you")));
  // The links are read before the tray is built, so this error leaves no tray behind.
  EXPECT_TRUE(harness.app->trays().empty());
}

}  // namespace
}  // namespace pelliward
