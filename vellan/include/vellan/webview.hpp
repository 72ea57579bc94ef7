#pragma once
// Windows and the web views they hold. Every window holds exactly one web view, and both carry
// the same label. Methods may be called from any thread: the backend hands work that needs the
// main loop to it, and answers queries from state it keeps current on the main thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vellan {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { light, dark };

// A script run at document start, before the page's own scripts.
struct InitScript {
  std::string source;
  // Run only in the top-level document (never in frames).
  bool main_frame_only = true;

  friend bool operator==(const InitScript&, const InitScript&) = default;
};

class Window;

class WebView {
 public:
  virtual ~WebView() = default;

  [[nodiscard]] virtual std::string label() const = 0;

  // The window that holds this web view; null once the window is gone.
  [[nodiscard]] virtual std::shared_ptr<Window> window() const = 0;

  // The URL of the top-level document (never a frame's). Fails when the web view has no
  // document yet or is gone.
  [[nodiscard]] virtual std::expected<std::string, std::string> current_url() const = 0;

  // Loads `url` into the main frame.
  [[nodiscard]] virtual std::expected<void, std::string> navigate(std::string url) = 0;

  // Runs `script` in the main frame's page world; its result is ignored.
  [[nodiscard]] virtual std::expected<void, std::string> evaluate_script(std::string script) = 0;

  [[nodiscard]] virtual std::expected<void, std::string> set_background_color(Rgba color) = 0;

  // Replaces the window's init script at `index` (its place in the window's own list; the
  // shell's IPC object still runs before all of them) for every document loaded after this call;
  // the document already shown, or already loading, keeps the scripts it started with. The order
  // of the scripts stays as built. Meant for the main thread, where invokes are delivered: there
  // it is in force when it returns, so a `navigate` right after it loads a document that runs it.
  // From another thread it is carried out by the main loop ahead of any later call of this
  // thread. Fails when there is no script at `index` or the web view is gone.
  [[nodiscard]] virtual std::expected<void, std::string> replace_init_script(std::size_t index,
                                                                             InitScript script) = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual std::string label() const = 0;

  // The web view this window holds; null once it is gone.
  [[nodiscard]] virtual std::shared_ptr<WebView> webview() const = 0;

  [[nodiscard]] virtual std::expected<void, std::string> show() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> hide() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> unminimize() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set_focus() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set_background_color(Rgba color) = 0;
  // nullopt follows the desktop's appearance.
  [[nodiscard]] virtual std::expected<void, std::string> set_theme(std::optional<Theme> theme) = 0;
  // The appearance the window currently shows.
  [[nodiscard]] virtual std::expected<Theme, std::string> theme() const = 0;
};

// The window and web view an invoke came from.
struct CallingWindow {
  std::shared_ptr<Window> window;
  std::shared_ptr<WebView> webview;
};

}  // namespace vellan
