#include <utility>

#include "vellan/headless/app.hpp"

namespace vellan::headless {

HeadlessWebView::HeadlessWebView(std::string label) : label_(std::move(label)) {}

std::string HeadlessWebView::label() const {
  return label_;
}

std::shared_ptr<Window> HeadlessWebView::window() const {
  std::lock_guard lock(mutex_);
  return window_.lock();
}

std::expected<std::string, std::string> HeadlessWebView::current_url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

std::expected<void, std::string> HeadlessWebView::navigate(std::string url) {
  std::lock_guard lock(mutex_);
  navigations_.push_back(url);
  if (follow_navigations_) {
    url_ = std::move(url);
  }
  return {};
}

std::expected<void, std::string> HeadlessWebView::evaluate_script(std::string script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
  return {};
}

std::expected<void, std::string> HeadlessWebView::set_background_color(Rgba color) {
  std::lock_guard lock(mutex_);
  background_ = color;
  return {};
}

void HeadlessWebView::set_url(std::expected<std::string, std::string> url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void HeadlessWebView::set_follow_navigations(bool follow) {
  std::lock_guard lock(mutex_);
  follow_navigations_ = follow;
}

std::vector<std::string> HeadlessWebView::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<std::string> HeadlessWebView::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::optional<Rgba> HeadlessWebView::background_color() const {
  std::lock_guard lock(mutex_);
  return background_;
}

}  // namespace vellan::headless
