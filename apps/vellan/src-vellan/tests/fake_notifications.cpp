#include "fake_notifications.hpp"

namespace pelliward::testing {
namespace {

class FakeNotification final : public vellan::PreparedNotification {
 public:
  using Wait = std::function<Delivery()>;
  explicit FakeNotification(Wait wait) : wait_(std::move(wait)) {}
  Delivery deliver() override { return wait_(); }
  void withdraw() override {}

 private:
  Wait wait_;
};

}  // namespace

vellan::NotificationFactory FakeNotifications::factory() {
  return [shared = shared_](const vellan::NotificationSpec& spec)
             -> std::expected<std::unique_ptr<vellan::PreparedNotification>, std::string> {
    std::lock_guard lock(shared->mutex);
    if (shared->build_error) {
      return std::unexpected(*shared->build_error);
    }
    const std::size_t index = shared->built.size();
    shared->built.push_back(spec);
    shared->answers.emplace_back();
    return std::make_unique<FakeNotification>([shared, index] {
      std::unique_lock wait(shared->mutex);
      shared->answered.wait(wait, [&] {
        return shared->answers[index].has_value() || shared->answer_for_all.has_value();
      });
      return shared->answers[index] ? *shared->answers[index] : *shared->answer_for_all;
    });
  };
}

void FakeNotifications::fail_builds(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->build_error = std::move(error);
}

std::vector<vellan::NotificationSpec> FakeNotifications::built() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

void FakeNotifications::answer(std::size_t index, Delivery delivery) {
  std::lock_guard lock(shared_->mutex);
  shared_->answers.at(index) = std::move(delivery);
  shared_->answered.notify_all();
}

void FakeNotifications::answer_all(Delivery delivery) {
  std::lock_guard lock(shared_->mutex);
  shared_->answer_for_all = std::move(delivery);
  shared_->answered.notify_all();
}

}  // namespace pelliward::testing
