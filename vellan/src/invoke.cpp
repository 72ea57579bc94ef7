#include "vellan/invoke.hpp"

#include <utility>

#include "vellan/app.hpp"

namespace vellan {

AnswerChannel::AnswerChannel(Sink sink) : sink_(std::move(sink)) {}

AnswerChannel::~AnswerChannel() {
  if (!answered_ && sink_) {
    sink_(Answer{Answer::Kind::dropped, {}});
  }
}

bool AnswerChannel::answer(Answer answer) {
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    if (answered_) {
      return false;
    }
    answered_ = true;
    sink = std::move(sink_);
    sink_ = nullptr;
  }
  if (sink) {
    sink(std::move(answer));
  }
  return true;
}

bool AnswerChannel::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

Resolver::Resolver(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}

bool Resolver::resolve(std::string json_text) {
  return channel_ && channel_->answer(Answer{Answer::Kind::resolved, std::move(json_text)});
}

bool Resolver::reject(std::string text) {
  return channel_ && channel_->answer(Answer{Answer::Kind::rejected, std::move(text)});
}

bool Resolver::answered() const {
  return !channel_ || channel_->answered();
}

Invoke::Invoke(std::shared_ptr<App> app, std::string command, nlohmann::json payload,
               std::shared_ptr<WebView> webview, Resolver resolver)
    : app_(std::move(app)),
      command_(std::move(command)),
      payload_(std::move(payload)),
      webview_(std::move(webview)),
      resolver_(std::move(resolver)) {}

std::expected<CallingWindow, std::string> Invoke::calling_window() const {
  if (!webview_) {
    return std::unexpected(std::string("the calling web view is gone"));
  }
  auto window = webview_->window();
  if (!window) {
    return std::unexpected(std::string("a web view without a window"));
  }
  return CallingWindow{std::move(window), webview_};
}

const StateRegistry& Invoke::states() const {
  return app_->states();
}

}  // namespace vellan
