#pragma once
// A notification facility for tests: build_notification records what it was asked to post
// and hands out a notification whose deliver() blocks until the test answers it or it is
// withdrawn (then it returns `none`).

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vellan/notification.hpp>

namespace pelliward::testing {

using Delivery = std::expected<vellan::NotificationResponse, std::string>;

class FakeNotifications {
 public:
  // What the facility and the notifications it handed out share.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::string> build_error;
    bool builds_held = false;
    std::size_t held = 0;
    std::vector<std::size_t> withdrawn;
    std::vector<vellan::NotificationSpec> built;
    std::vector<std::optional<Delivery>> answers;
    std::optional<Delivery> answer_for_all;
  };
  // For HeadlessApp::set_notification_factory.
  [[nodiscard]] vellan::NotificationFactory factory();
  // Makes every later build fail with `error` (nullopt: succeed again).
  void fail_builds(std::optional<std::string> error);
  // While held, builds wait (a preparation in progress) until released.
  void hold_builds(bool held);
  // How many builds are waiting because they are held.
  [[nodiscard]] std::size_t held_builds() const;
  // The specs built so far, in order.
  [[nodiscard]] std::vector<vellan::NotificationSpec> built() const;
  // Answers the notification built `index`-th; its deliver() returns `delivery`.
  void answer(std::size_t index, Delivery delivery);
  // Answers every notification built so far and every later one.
  void answer_all(Delivery delivery);
  // The indices of the notifications withdrawn so far, in order.
  [[nodiscard]] std::vector<std::size_t> withdrawn() const;

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace pelliward::testing
