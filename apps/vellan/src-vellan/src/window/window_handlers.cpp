/*
 * Finds the main window and reacts to events that concern it. The second-launch handler reaches
 * the window through find_main_window, while the close and page-load handlers are given theirs and
 * compare its label with kMainLabel, ignoring others.
 */
#include "window/window_handlers.hpp"

#include "app/app_state.hpp"

namespace pelliward {

std::optional<MainWindow> find_main_window(const vellan::App& app) {
  auto webview = app.find_webview(kMainLabel);
  if (!webview) {
    return std::nullopt;
  }
  auto window = webview->window();
  // The link is checked in both directions: the window must carry the same label and must name
  // this very web view as its own.
  if (!window || window->label() != webview->label() || window->webview() != webview) {
    return std::nullopt;
  }
  return MainWindow{std::move(window), std::move(webview)};
}

void focus_on_second_instance(vellan::App& app, const std::vector<std::string>& /*args*/,
                              const std::string& /*cwd*/) {
  const auto main = find_main_window(app);
  if (!main) {
    return;
  }
  // Errors are dropped: there is nobody to tell.
  (void)main->window->show();
  (void)main->window->set_focus();
}

void hide_main_on_close(vellan::Window& window, vellan::WindowEvent& event) {
  if (event.kind() != vellan::WindowEvent::Kind::close_requested) {
    return;
  }
  if (window.label() != kMainLabel || !TRAY_CREATED.load()) {
    return;
  }
  // The close is prevented only if hiding succeeded; otherwise it goes ahead, so the user is not
  // left with a window that refuses to close.
  if (window.hide()) {
    event.prevent_close();
  }
}

void reset_handshake_on_load(const AppState& state, vellan::WebView& webview,
                             const vellan::PageLoadEvent& event) {
  if (webview.label() != kMainLabel || event.kind != vellan::PageLoadEvent::Kind::started) {
    return;
  }
  state.negotiated_minor->store(0);
  state.handshake_complete->store(false);
}

}  // namespace pelliward
