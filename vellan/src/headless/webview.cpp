#include <string>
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
  navigation_init_scripts_.push_back(init_scripts_);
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

std::expected<void, std::string> HeadlessWebView::replace_init_script(std::size_t index,
                                                                      InitScript script) {
  std::lock_guard lock(mutex_);
  if (index >= init_scripts_.size()) {
    return std::unexpected("the web view has no init script " + std::to_string(index));
  }
  init_scripts_[index] = std::move(script);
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

void HeadlessWebView::set_init_scripts(std::vector<InitScript> scripts) {
  std::lock_guard lock(mutex_);
  init_scripts_ = std::move(scripts);
}

std::vector<InitScript> HeadlessWebView::init_scripts() const {
  std::lock_guard lock(mutex_);
  return init_scripts_;
}

std::vector<std::vector<InitScript>> HeadlessWebView::navigation_init_scripts() const {
  std::lock_guard lock(mutex_);
  return navigation_init_scripts_;
}

}  // namespace vellan::headless
