#pragma once
// The handlers that keep the one application window usable: finding it, bringing it to the
// front on a second launch, hiding it on close while a tray exists, and clearing the bridge's
// handshake state whenever a page starts loading in it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vellan/app.hpp>
#include <vellan/window_config.hpp>

namespace pelliward {

struct AppState;

// The label of the main window and of the web view it holds.
inline constexpr std::string_view kMainLabel = "main";

// True once setup built the tray; nothing clears it. Written once by setup and read by
// `hide_main_on_close`, both on the main thread (atomic only so tests on other threads are
// well-defined).
inline std::atomic<bool> TRAY_CREATED{false};

struct MainWindow {
  std::shared_ptr<vellan::Window> window;
  std::shared_ptr<vellan::WebView> webview;
};

// The web view labelled "main" with the window holding it, when that window is a plain
// web-view window (its web view carries the window's label); nothing otherwise. Any thread.
[[nodiscard]] std::optional<MainWindow> find_main_window(const vellan::App& app);

// Single-instance callback, on a runtime worker: show and focus the main window. The second
// launch's arguments and working directory are not used.
void focus_on_second_instance(vellan::App& app, const std::vector<std::string>& args,
                              const std::string& cwd);

// Window-event handler, main thread: a close request on the main window hides it instead,
// while a tray exists to bring it back.
void hide_main_on_close(vellan::Window& window, vellan::WindowEvent& event);

// Page-load handler, main thread: a page that starts loading in the main web view must
// complete a new handshake. `negotiated_minor` is cleared first.
void reset_handshake_on_load(const AppState& state, vellan::WebView& webview,
                             const vellan::PageLoadEvent& event);

}  // namespace pelliward
