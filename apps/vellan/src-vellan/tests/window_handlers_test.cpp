// The handlers that keep the main window usable, driven through the registrations `run`
// makes: close hides while a tray exists, the tray's items, second launches and page loads.

#include "window/window_handlers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "program_test_support.hpp"
#include "window/tray.hpp"

namespace pelliward {
namespace {

using testing::kAppPageUrl;
using testing::ProgramHarness;
using Calls = std::vector<std::string>;

class WindowHandlers : public ::testing::Test {
 public:
  void SetUp() override { TRAY_CREATED.store(false); }
  void TearDown() override { TRAY_CREATED.store(false); }

  ProgramHarness harness;
};

TEST_F(WindowHandlers, CloseHidesTheMainWindowOnlyWhileATrayExists) {
  struct Row {
    const char* label;
    bool tray;
    bool hide_fails;
    bool prevented;
    Calls calls;
  };
  const auto cases = std::to_array<Row>({
      {"main", true, false, true, {"hide"}},  // hidden, kept with its page
      {"main", false, false, false, {}},      // no tray to bring it back: it closes
      {"other", true, false, false, {}},      // only the main window is kept
      {"main", true, true, false, {"hide"}},  // hiding failed: the close goes ahead
  });
  for (const auto& c : cases) {
    ProgramHarness fresh;
    fresh.app->add_window(c.label, std::string(kAppPageUrl));
    const auto window = fresh.app->window(c.label);
    if (c.hide_fails) {
      window->set_failure("cannot hide");
    }
    TRAY_CREATED.store(c.tray);
    EXPECT_EQ(fresh.app->close_request(c.label), c.prevented) << c.label << " tray " << c.tray;
    EXPECT_EQ(window->calls(), c.calls) << c.label << " tray " << c.tray;
    EXPECT_EQ(fresh.app->window(c.label) != nullptr, c.prevented);
  }
}

TEST_F(WindowHandlers, TrayOpenRestoresQuitExitsOtherIdsDoNothing) {
  create_tray(*harness.app, default_window_icon());
  ASSERT_TRUE(TRAY_CREATED.load());
  harness.app->add_window("main", std::string(kAppPageUrl));
  const auto window = harness.app->window("main");

  for (const char* near_miss : {"pelliward-tray-opem", "pelliward-tray-open ", "pelliward-tray-ope",
                                "Pelliward-tray-quit", "pelliward-tray-quit\n", ""}) {
    ASSERT_TRUE(harness.app->click_tray_item(near_miss));
  }
  EXPECT_EQ(window->calls(), Calls{});
  EXPECT_FALSE(harness.app->exit_status().has_value());

  ASSERT_TRUE(harness.app->click_tray_item("pelliward-tray-open"));
  EXPECT_EQ(window->calls(), (Calls{"unminimize", "show", "set_focus"}));

  // Quitting works while the window is hidden, and without any window.
  ASSERT_TRUE(harness.app->close_request("main"));
  harness.app->remove_window("main");
  ASSERT_TRUE(harness.app->click_tray_item("pelliward-tray-quit"));
  EXPECT_EQ(harness.app->exit_status(), 0);
}

TEST_F(WindowHandlers, SecondLaunchShowsAndFocusesWithoutUnminimizing) {
  harness.app->add_window("main", std::string(kAppPageUrl));
  harness.app->second_launch({"pelliward", "--anything", "pelliward://open?path=/x"}, "/tmp");
  EXPECT_EQ(harness.app->window("main")->calls(), (Calls{"show", "set_focus"}));
}

TEST_F(WindowHandlers, MainWindowMustBeAPlainWebViewWindow) {
  // A web view labelled "main" without a window, or in a window of another label, is not it.
  harness.app->add_detached_webview("main", std::string(kAppPageUrl));
  EXPECT_FALSE(find_main_window(*harness.app).has_value());
  harness.app->second_launch({}, "/");  // nothing to focus, nothing fails

  ProgramHarness plain;
  plain.app->add_window("main", std::string(kAppPageUrl));
  const auto found = find_main_window(*plain.app);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->window, plain.app->window("main"));
  EXPECT_EQ(found->webview, plain.app->webview("main"));
}

TEST_F(WindowHandlers, OnlyAPageLoadStartInTheMainViewResetsTheHandshake) {
  harness.app->add_window("main", std::string(kAppPageUrl));
  harness.app->add_window("other", std::string(kAppPageUrl));
  const auto complete = [&] { return harness.state->handshake_complete->load(); };
  const auto minor = [&] { return harness.state->negotiated_minor->load(); };
  const auto handshake = [&] {
    harness.state->negotiated_minor->store(5);
    harness.state->handshake_complete->store(true);
  };

  handshake();
  harness.app->page_load("main", vellan::PageLoadEvent::Kind::finished, std::string(kAppPageUrl));
  harness.app->page_load("other", vellan::PageLoadEvent::Kind::started, std::string(kAppPageUrl));
  EXPECT_TRUE(complete());
  EXPECT_EQ(minor(), 5);

  // A reload of the same page counts like any other start.
  harness.app->page_load("main", vellan::PageLoadEvent::Kind::started, std::string(kAppPageUrl));
  EXPECT_FALSE(complete());
  EXPECT_EQ(minor(), 0);
}

}  // namespace
}  // namespace pelliward
