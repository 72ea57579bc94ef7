#pragma once
// A headless shell with the program's state and dispatcher, and helpers that sign requests the
// way the bridge script does.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vellan/headless/app.hpp>

#include "app/app_state.hpp"

namespace pelliward::testing {

// A fixed secret makes failures reproducible.
[[nodiscard]] BridgeSecret test_secret();

// The lower-case hex HMAC proof over tag, command and request text.
[[nodiscard]] std::string proof_for(const BridgeSecret& secret, std::string_view command,
                                    std::string_view request_text);

// {"request": text, "proof": {"nonce": proof}}.
[[nodiscard]] nlohmann::json signed_payload(const BridgeSecret& secret, std::string_view command,
                                            std::string_view request_text);

// A monotonic clock the test moves by hand.
class ManualClock {
 public:
  [[nodiscard]] MonotonicClock source() const;
  void advance(std::chrono::steady_clock::duration by) { *now_ += by; }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
};

inline constexpr std::string_view kAppPage = "https://app.pelliward.com/inbox";

// A fresh v4 UUID text for request ids.
[[nodiscard]] std::string fresh_id();

// The headless shell with the dispatcher registered and the state managed; the main window
// shows a page of the production origin.
class BridgeHarness {
 public:
  BridgeHarness();

  // Signs `request_text` for `command` and delivers it from the main window.
  [[nodiscard]] vellan::Answer call(std::string_view command, std::string_view request_text);
  // Delivers a raw payload from the main window.
  [[nodiscard]] vellan::Answer call_raw(std::string_view command, nlohmann::json payload);
  // The parsed envelope of a resolved answer (fails the test otherwise).
  [[nodiscard]] nlohmann::json envelope(std::string_view command, std::string_view request_text);

  // Completes a handshake that reaches `minor` (0 to 5).
  void handshake_at(std::uint16_t minor);

  std::shared_ptr<vellan::headless::HeadlessApp> app;
  std::shared_ptr<vellan::headless::HeadlessWebView> main;
  ManualClock clock;
  std::shared_ptr<AppState> state;
};

// Asserts an envelope is a failure with `code`, the given request id and the code's message.
void expect_failure(const nlohmann::json& envelope, std::string_view code,
                    std::string_view request_id);

}  // namespace pelliward::testing
