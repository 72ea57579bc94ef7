#include <utility>

#include "vellan/headless/app.hpp"

namespace vellan::headless {

HeadlessWindow::HeadlessWindow(std::string label) : label_(std::move(label)) {}

std::string HeadlessWindow::label() const {
  return label_;
}

std::shared_ptr<WebView> HeadlessWindow::webview() const {
  std::lock_guard lock(mutex_);
  return webview_;
}

std::expected<void, std::string> HeadlessWindow::record(std::string call) {
  // Caller holds mutex_.
  calls_.push_back(std::move(call));
  if (failure_) {
    return std::unexpected(*failure_);
  }
  return {};
}

std::expected<void, std::string> HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  auto result = record("show");
  if (result) {
    visible_ = true;
  }
  return result;
}

std::expected<void, std::string> HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  auto result = record("hide");
  if (result) {
    visible_ = false;
  }
  return result;
}

std::expected<void, std::string> HeadlessWindow::unminimize() {
  std::lock_guard lock(mutex_);
  return record("unminimize");
}

std::expected<void, std::string> HeadlessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  return record("set_focus");
}

std::expected<void, std::string> HeadlessWindow::set_background_color(Rgba) {
  std::lock_guard lock(mutex_);
  return record("set_background_color");
}

std::expected<void, std::string> HeadlessWindow::set_theme(std::optional<Theme> theme) {
  std::lock_guard lock(mutex_);
  const char* name = !theme ? "system" : *theme == Theme::dark ? "dark" : "light";
  auto result = record(std::string("set_theme:") + name);
  if (result) {
    forced_theme_ = theme;
  }
  return result;
}

std::expected<Theme, std::string> HeadlessWindow::theme() const {
  std::lock_guard lock(mutex_);
  if (failure_) {
    return std::unexpected(*failure_);
  }
  return forced_theme_.value_or(system_theme_);
}

std::vector<std::string> HeadlessWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool HeadlessWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void HeadlessWindow::set_system_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  system_theme_ = theme;
}

void HeadlessWindow::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

}  // namespace vellan::headless
