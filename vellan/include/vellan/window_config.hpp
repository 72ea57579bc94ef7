#pragma once
// What the program says about a window it builds, and the events windows and pages report.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vellan/webview.hpp"

namespace vellan {

struct PageLoadEvent {
  enum class Kind { started, finished };
  Kind kind = Kind::started;
  std::string url;
};

// A window event; a close request may be prevented by the handler.
class WindowEvent {
 public:
  enum class Kind { close_requested, destroyed, focused, unfocused };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // Meaningful for close_requested only: the window stays.
  void prevent_close() noexcept { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const noexcept { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

// A load of the main frame that failed before its document was shown. The page shown before
// it is still there.
struct LoadFailure {
  std::string url;      // the URL that could not be loaded
  std::string message;  // the engine's description
  // Stopped, or replaced by another load: nothing went wrong that anyone needs to see.
  bool cancelled = false;
};

// Both run on the main thread. Navigation: true lets the navigation go on, false cancels it.
using NavigationHandler = std::function<bool(const std::string& url)>;
// A page's request for a new window (window.open, target=_blank): always denied by the shell;
// the handler only learns the URL.
using NewWindowHandler = std::function<void(const std::string& url)>;
// Main thread. True keeps the page that was shown; false lets the engine show its own error
// page in its place.
using LoadFailedHandler = std::function<bool(WebView& webview, const LoadFailure& failure)>;

struct WindowConfig {
  std::string label;
  // Absolute URL, or a path on the local asset origin ("index.html").
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  // Run at document start, before the page's scripts, in this order.
  std::vector<InitScript> init_scripts;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  LoadFailedHandler on_load_failed;
  bool visible = true;
};

}  // namespace vellan
