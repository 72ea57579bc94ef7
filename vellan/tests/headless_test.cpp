// The twin's drivers behave as the real shell does where programs depend on it.

#include <gtest/gtest.h>

#include <thread>

#include "vellan/headless/app.hpp"

namespace {

using vellan::headless::HeadlessApp;

// Both signals write into one vector, so the test checks their order as well as their content: the
// event goes out first, then the handler runs with the full argument list.
TEST(Headless, SecondLaunchAnnouncesOnlyDeepLinksThenCallsTheHandler) {
  std::vector<std::string> order;
  vellan::AppSpec registration;
  registration.deep_link_schemes = {"pelliward"};
  registration.on_second_instance = [&](vellan::App&, const std::vector<std::string>& args,
                                        const std::string& cwd) {
    order.push_back("handler:" + std::to_string(args.size()) + ":" + cwd);
  };
  auto app = HeadlessApp::create(std::move(registration));
  app->listen(std::string(vellan::kDeepLinkEvent),
              [&](const nlohmann::json& links) { order.push_back("event:" + links.dump()); });
  // The scheme matches regardless of case, and the link is passed on as typed, with %2F still
  // encoded. The event leaves out the other three arguments, but the handler counts all four.
  app->second_launch({"/usr/bin/pelliward", "PELLIWARD://open?path=%2Fa", "--x", "https://a/"},
                     "/tmp");
  // Without a deep link no event is sent, not even one with an empty array, yet the handler still
  // runs.
  app->second_launch({"/usr/bin/pelliward"}, "/");
  EXPECT_EQ(order, (std::vector<std::string>{"event:[\"PELLIWARD://open?path=%2Fa\"]",
                                             "handler:4:/tmp", "handler:1:/"}));
}

TEST(Headless, CloseRequestsFollowTheWindowEventHandler) {
  vellan::AppSpec registration;
  registration.on_window_event = [](vellan::Window& window, vellan::WindowEvent& event) {
    // The order of the conditions matters: hide() has a side effect, so it is reached only for a
    // close request on "main", and the close is prevented only if hiding worked.
    if (event.kind() == vellan::WindowEvent::Kind::close_requested && window.label() == "main" &&
        window.hide()) {
      event.prevent_close();
    }
  };
  auto app = HeadlessApp::create(std::move(registration));
  auto main = app->add_window("main", "vellan://localhost/index.html");
  app->add_window("other", "about:blank");
  // True means the handler kept the window: it is hidden but still exists. For "other" the result
  // is false and the window is gone.
  EXPECT_TRUE(app->close_request("main"));
  EXPECT_FALSE(app->window("main")->visible());
  EXPECT_NE(main->window(), nullptr);
  EXPECT_FALSE(app->close_request("other"));
  EXPECT_EQ(app->find_window("other"), nullptr);
  // A failing hide lets the close go ahead.
  app->window("main")->set_failure("cannot hide");
  EXPECT_FALSE(app->close_request("main"));
  EXPECT_EQ(main->window(), nullptr);
}

TEST(Headless, DialogsAreAnsweredOnceOnAnotherThread) {
  auto app = HeadlessApp::create();
  std::vector<std::pair<vellan::DialogAnswer, bool>> answers;
  const auto test_thread = std::this_thread::get_id();
  app->show_message_dialog({"T", "M", vellan::MessageDialog::Kind::info, "Restart now", "Later"},
                           [&](const vellan::DialogAnswer& answer) {
                             // The thread is compared inside the callback, since get_id() reports
                             // whichever thread is running it.
                             answers.emplace_back(answer,
                                                  std::this_thread::get_id() != test_thread);
                           });
  ASSERT_EQ(app->dialogs().size(), 1U);
  EXPECT_EQ(app->dialogs()[0].ok_label, "Restart now");
  // The checks below read the vector without waiting, so they rely on the callback having finished
  // when answer_dialog returns. A second answer to index 0 and an index past the end are both
  // refused.
  EXPECT_TRUE(app->answer_dialog(0, {vellan::DialogAnswer::Kind::custom, "Later"}));
  EXPECT_FALSE(app->answer_dialog(0, {vellan::DialogAnswer::Kind::ok, ""}));
  EXPECT_FALSE(app->answer_dialog(1, {vellan::DialogAnswer::Kind::ok, ""}));
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].first, (vellan::DialogAnswer{vellan::DialogAnswer::Kind::custom, "Later"}));
  EXPECT_TRUE(answers[0].second);
}

}  // namespace
