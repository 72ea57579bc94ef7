#pragma once
// A headless application with the program's registrations, and a way to call a local command
// body directly with a web view of the test's choosing.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <vellan/headless/app.hpp>
#include <vellan/invoke.hpp>

#include "app/app_state.hpp"
#include "app/startup.hpp"

namespace pelliward::testing {

inline constexpr std::string_view kBootstrapUrl = "vellan://localhost/index.html";
inline constexpr std::string_view kAppPageUrl = "https://app.pelliward.com/inbox";

// The threads setup asked to start; none of them runs unless a test runs its body.
struct StartedThreads {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::function<void()>>> started;

  DetachedThreadStarter starter() {
    return [this](std::string_view name,
                  std::function<void()> body) -> std::expected<void, std::string> {
      std::scoped_lock lock(mutex);
      started.emplace_back(std::string(name), std::move(body));
      return {};
    };
  }
  std::vector<std::string> names() {
    std::scoped_lock lock(mutex);
    std::vector<std::string> out;
    for (const auto& thread : started) {
      out.push_back(thread.first);
    }
    return out;
  }
};

// The application as `run` registers it (with the real context), before setup has run.
struct ProgramHarness {
  ProgramHarness() {
    BridgeSecret secret{};
    secret.fill(7);
    state = std::make_shared<AppState>(make_app_state(secret));
    auto slot = std::make_shared<ContextSlot>();
    auto context = build_application_context(built_in_assets());
    if (context) {
      slot->context = std::move(*context);
    }
    vellan::AppSpec builder =
        register_program(state, "/* bridge script */", slot, threads->starter());
    if (slot->context) {
      apply_context(builder, *slot->context);
    }
    app = vellan::headless::HeadlessApp::create(std::move(builder));
  }

  // Declared first: the registration holds its starter.
  std::shared_ptr<StartedThreads> threads = std::make_shared<StartedThreads>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<vellan::headless::HeadlessApp> app;
};

// Calls `body` with an invoke whose answer is kept here.
class DirectCall {
 public:
  explicit DirectCall(std::shared_ptr<vellan::App> app) : app_(std::move(app)) {}

  template <class Body>
  vellan::Answer operator()(const vellan::CallingWindow& window, Body body) {
    auto answer = std::make_shared<std::optional<vellan::Answer>>();
    {
      vellan::Invoke invoke(app_, "local", nlohmann::json::object(), window.webview,
                            vellan::Resolver(std::make_shared<vellan::AnswerChannel>(
                                [answer](vellan::Answer a) { *answer = std::move(a); })));
      body(invoke);
    }
    return answer->value_or(vellan::Answer{});
  }

 private:
  std::shared_ptr<vellan::App> app_;
};

}  // namespace pelliward::testing
