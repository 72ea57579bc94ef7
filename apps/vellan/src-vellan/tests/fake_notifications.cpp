/*
 * Builds notifications that post nothing and block until a test decides their outcome. The factory
 * stores each spec and hands out an object that knows only its index and the shared state. One
 * mutex guards that state and one condition variable serves both waiting builds and waiting
 * deliveries, so changes that can release a waiter notify all. The state is held by shared_ptr, so
 * factories and notifications may outlive the FakeNotifications object.
 */
#include "fake_notifications.hpp"

namespace pelliward::testing {
namespace {

class FakeNotification final : public vellan::PreparedNotification {
 public:
  FakeNotification(std::shared_ptr<FakeNotifications::Shared> shared, std::size_t index)
      : shared_(std::move(shared)), index_(index) {}

  Delivery deliver() override {
    std::unique_lock wait(shared_->mutex);
    // Indexed each time: `answers` grows as more are built.
    const auto answer = [this] { return shared_->answers[index_]; };
    shared_->answered.wait(
        wait, [&] { return answer().has_value() || shared_->answer_for_all.has_value(); });
    // An individual answer wins over the general one, even when the general one was set first.
    return answer() ? *answer() : *shared_->answer_for_all;
  }

  void withdraw() override {
    std::lock_guard lock(shared_->mutex);
    shared_->withdrawn.push_back(index_);
    // An answer already given is kept. Otherwise a default response ends the wait in deliver().
    if (!shared_->answers[index_]) {
      shared_->answers[index_] = vellan::NotificationResponse{};
    }
    shared_->answered.notify_all();
  }

 private:
  std::shared_ptr<FakeNotifications::Shared> shared_;
  std::size_t index_;
};

}  // namespace

vellan::NotificationFactory FakeNotifications::factory() {
  return [shared = shared_](const vellan::NotificationSpec& spec)
             -> std::expected<std::unique_ptr<vellan::PreparedNotification>, std::string> {
    std::unique_lock lock(shared->mutex);
    ++shared->held;
    shared->answered.notify_all();
    // build_error is read after this wait, so an error set while a build is held still applies to
    // it.
    shared->answered.wait(lock, [&] { return !shared->builds_held; });
    --shared->held;
    if (shared->build_error) {
      return std::unexpected(*shared->build_error);
    }
    // Taken under the lock, so the index is the same in `built` and `answers`. A failed build uses
    // up no index.
    const std::size_t index = shared->built.size();
    shared->built.push_back(spec);
    shared->answers.emplace_back();
    return std::make_unique<FakeNotification>(shared, index);
  };
}

void FakeNotifications::fail_builds(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->build_error = std::move(error);
}

void FakeNotifications::hold_builds(bool held) {
  std::lock_guard lock(shared_->mutex);
  shared_->builds_held = held;
  shared_->answered.notify_all();
}

std::size_t FakeNotifications::held_builds() const {
  std::lock_guard lock(shared_->mutex);
  // Released builds stay counted until they wake, hence the check of builds_held.
  return shared_->builds_held ? shared_->held : 0;
}

std::vector<vellan::NotificationSpec> FakeNotifications::built() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

void FakeNotifications::answer(std::size_t index, Delivery delivery) {
  std::lock_guard lock(shared_->mutex);
  // at() throws for an index that has not been built.
  shared_->answers.at(index) = std::move(delivery);
  shared_->answered.notify_all();
}

void FakeNotifications::answer_all(Delivery delivery) {
  std::lock_guard lock(shared_->mutex);
  shared_->answer_for_all = std::move(delivery);
  shared_->answered.notify_all();
}

std::vector<std::size_t> FakeNotifications::withdrawn() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->withdrawn;
}

}  // namespace pelliward::testing
