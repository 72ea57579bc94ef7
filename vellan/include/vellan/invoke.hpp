#pragma once
// One call of a native command from a page: its name, its JSON payload, the web view that made
// it and the resolver through which it is answered exactly once.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "vellan/state.hpp"
#include "vellan/webview.hpp"

namespace vellan {

class App;

// How an invoke ended. `dropped`: every handle of it went away without an answer.
struct Answer {
  enum class Kind { resolved, rejected, dropped };
  Kind kind = Kind::dropped;
  // resolved: the JSON text the page receives parsed; rejected: the rejection text.
  std::string text;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The one answer of an invoke. The first answer wins; later ones are ignored. When the last
// handle goes without an answer, the sink hears `dropped` once. The sink is called on the
// answering thread, outside any lock of this class, and must not throw.
class AnswerChannel {
 public:
  using Sink = std::function<void(Answer)>;

  explicit AnswerChannel(Sink sink);
  ~AnswerChannel();
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;

  // True when this call gave the answer.
  bool answer(Answer answer);
  [[nodiscard]] bool answered() const;

 private:
  mutable std::mutex mutex_;
  bool answered_ = false;
  Sink sink_;
};

// Move-only handle on an invoke's answer channel. Any thread.
class Resolver {
 public:
  explicit Resolver(std::shared_ptr<AnswerChannel> channel);

  // Answers with `json_text`, which the page receives parsed. False if already answered.
  bool resolve(std::string json_text);
  // Rejects with `text` (the page's promise is rejected with it as a string). False if already
  // answered.
  bool reject(std::string text);
  [[nodiscard]] bool answered() const;

 private:
  std::shared_ptr<AnswerChannel> channel_;
};

class Invoke {
 public:
  Invoke(std::shared_ptr<App> app, std::string command, nlohmann::json payload,
         std::shared_ptr<WebView> webview, Resolver resolver);
  Invoke(Invoke&&) noexcept = default;
  Invoke& operator=(Invoke&&) noexcept = default;
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;
  ~Invoke() = default;

  [[nodiscard]] const std::string& command() const noexcept { return command_; }
  [[nodiscard]] const nlohmann::json& payload() const noexcept { return payload_; }
  // The payload moved out, for a handler that reads it once; payload() is null afterwards.
  [[nodiscard]] nlohmann::json take_payload() noexcept { return std::move(payload_); }
  [[nodiscard]] Resolver& resolver() noexcept { return resolver_; }
  [[nodiscard]] App& app() const noexcept { return *app_; }
  [[nodiscard]] const std::shared_ptr<App>& app_handle() const noexcept { return app_; }

  // The calling web view (null when it is already gone).
  [[nodiscard]] const std::shared_ptr<WebView>& webview() const noexcept { return webview_; }

  // The calling window and web view, or the shell's error text ("a web view without a window").
  [[nodiscard]] std::expected<CallingWindow, std::string> calling_window() const;

  // The managed state of type T, or the shell's error text.
  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> state() const {
    return states().get<T>();
  }

 private:
  [[nodiscard]] const StateRegistry& states() const;

  std::shared_ptr<App> app_;
  std::string command_;
  nlohmann::json payload_;
  std::shared_ptr<WebView> webview_;
  Resolver resolver_;
};

// The application's command handler: takes ownership of the invoke; true when it handled the
// name (and has answered or handed the invoke to a task that will), false for a foreign name,
// which the shell then rejects with its own not-found text.
using CommandHandler = std::function<bool(Invoke)>;

}  // namespace vellan
