// Announcing an activation: the shell event carries it in its exact JSON form, then the main
// window gets the plain wake event; without a main window, or when the event cannot be sent,
// nothing wakes the page.

#include <gtest/gtest.h>

#include <vellan/headless/app.hpp>

#include "activations/activation_json.hpp"
#include "activations/deliver.hpp"

namespace pelliward {
namespace {

ActivationEnvelope notification_click() {
  NotificationTarget target;
  target.event_id = "evt-1";
  target.workspace_id = "ws-9";
  target.chat_id = "12";
  return {"6f1c7a4e-8a0b-4c3d-9e2f-0123456789ab", ActivationKind::kNotification, 7,
          std::move(target)};
}

TEST(DeliverActivation, EmitsTheActivationThenWakesTheMainWindow) {
  auto app = vellan::headless::HeadlessApp::create();
  const auto main = app->add_window("main", "https://app.pelliward.com/");
  const auto other = app->add_window("other", "https://app.pelliward.com/");
  std::vector<std::string> heard;
  app->listen(std::string(ACTIVATION_EVENT),
              [&heard](const vellan::EventPayload& payload) { heard.push_back(payload.dump()); });

  ASSERT_TRUE(deliver_activation(*app, notification_click()));

  const auto emitted = app->emitted();
  ASSERT_EQ(emitted.size(), 1U);
  EXPECT_EQ(emitted[0].event, "pelliward://activation");
  // Member order survives into the payload (the notification target's "kind" comes first).
  const std::string text = *activation_json(notification_click());
  EXPECT_EQ(emitted[0].payload.dump(), text);
  EXPECT_EQ(heard, std::vector<std::string>{text});
  EXPECT_EQ(main->scripts(), std::vector<std::string>{
                                 R"(window.dispatchEvent(new Event("pelliward://activation"));)"});
  EXPECT_TRUE(other->scripts().empty());
}

TEST(DeliverActivation, AFailedEmissionIsInternalAndWakesNothing) {
  auto app = vellan::headless::HeadlessApp::create();
  const auto main = app->add_window("main", "https://app.pelliward.com/");
  app->set_emit_error("the web view is gone");
  EXPECT_EQ(deliver_activation(*app, notification_click()),
            std::unexpected(NativeErrorCode::kInternal));
  EXPECT_EQ(app->emitted().size(), 1U);
  EXPECT_TRUE(main->scripts().empty());
}

TEST(DeliverActivation, WithoutAMainWindowNothingIsAnnounced) {
  auto app = vellan::headless::HeadlessApp::create();
  const auto stray = app->add_detached_webview("main", "https://app.pelliward.com/");
  EXPECT_EQ(deliver_activation(*app, notification_click()),
            std::unexpected(NativeErrorCode::kInternal));
  EXPECT_TRUE(app->emitted().empty());
  EXPECT_TRUE(stray->scripts().empty());
}

}  // namespace
}  // namespace pelliward
