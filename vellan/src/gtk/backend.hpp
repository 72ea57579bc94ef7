#pragma once
// The GTK 3 / WebKitGTK implementation of the shell's interfaces. Internal to the backend.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "single_instance.hpp"
#include "vellan/app.hpp"
#include "vellan/builder.hpp"
#include "window_fit.hpp"

namespace vellan::gtk {

class GtkApp;
class WindowImpl;

// /proc/self/exe, read now (empty when it cannot be read).
[[nodiscard]] std::filesystem::path started_program();

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const {
    if (script != nullptr) {
      webkit_user_script_unref(script);
    }
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// A document-start script for the web engine.
[[nodiscard]] UserScriptPtr make_user_script(const InitScript& script);

// GTK objects are touched on the main thread only; calls from other threads are posted there.
class WebViewImpl final : public WebView, public std::enable_shared_from_this<WebViewImpl> {
 public:
  // `scripts` are the window's own init scripts, already in `view`'s content manager after the
  // shell's IPC script.
  WebViewImpl(std::string label, WebKitWebView* view, std::vector<UserScriptPtr> scripts)
      : label_(std::move(label)),
        view_(view),
        script_count_(scripts.size()),
        scripts_(std::move(scripts)) {}

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] std::shared_ptr<Window> window() const override;
  [[nodiscard]] std::expected<std::string, std::string> current_url() const override;
  [[nodiscard]] std::expected<void, std::string> navigate(std::string url) override;
  [[nodiscard]] std::expected<void, std::string> evaluate_script(std::string script) override;
  [[nodiscard]] std::expected<void, std::string> set_background_color(Rgba color) override;
  [[nodiscard]] std::expected<void, std::string> replace_init_script(std::size_t index,
                                                                     InitScript script) override;

  // Main thread.
  void attach(std::weak_ptr<WindowImpl> window);
  void set_url(const char* uri);
  void detach();
  [[nodiscard]] WebKitWebView* native() const { return view_; }

 private:
  template <class F>
  std::expected<void, std::string> on_main(F fn);

  const std::string label_;
  WebKitWebView* view_;  // main thread only; null once destroyed
  const std::size_t script_count_;
  std::vector<UserScriptPtr> scripts_;  // main thread only
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
  std::weak_ptr<WindowImpl> window_;
  bool alive_ = true;
};

class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(std::string label, GtkWindow* window, std::shared_ptr<WebViewImpl> webview)
      : label_(std::move(label)), window_(window), webview_(std::move(webview)) {}

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] std::shared_ptr<WebView> webview() const override;
  [[nodiscard]] std::expected<void, std::string> show() override;
  [[nodiscard]] std::expected<void, std::string> hide() override;
  [[nodiscard]] std::expected<void, std::string> unminimize() override;
  [[nodiscard]] std::expected<void, std::string> set_focus() override;
  [[nodiscard]] std::expected<void, std::string> set_background_color(Rgba color) override;
  [[nodiscard]] std::expected<void, std::string> set_theme(std::optional<Theme> theme) override;
  [[nodiscard]] std::expected<Theme, std::string> theme() const override;

  // Main thread.
  void detach();
  [[nodiscard]] GtkWindow* native() const { return window_; }
  [[nodiscard]] std::shared_ptr<WebViewImpl> webview_impl() const;

  WindowConfig config;

 private:
  template <class F>
  std::expected<void, std::string> on_main(F fn);

  const std::string label_;
  GtkWindow* window_;  // main thread only; null once destroyed
  mutable std::mutex mutex_;
  std::shared_ptr<WebViewImpl> webview_;
  std::optional<Theme> forced_theme_;
  bool alive_ = true;
};

// A tray item of the backend. The program may keep its handle past the loop's end (in managed
// state that a detached thread keeps alive): the app closes it when its loop ends, which gives
// back what it holds on the desktop and on disk. Main thread.
class ClosableTray : public Tray {
 public:
  virtual void close() = 0;
};

class GtkOpener final : public Opener {
 public:
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url) override;
};

class GtkApp final : public App {
 public:
  GtkApp(AppSpec registration, std::vector<std::string> args)
      : registration_(std::move(registration)), args_(std::move(args)) {}

  [[nodiscard]] std::shared_ptr<Window> find_window(std::string_view label) const override;
  [[nodiscard]] std::shared_ptr<WebView> find_webview(std::string_view label) const override;
  [[nodiscard]] Opener& opener() override { return opener_; }
  void run_on_main(std::function<void()> fn) override;
  void exit(int status) override;
  [[nodiscard]] std::expected<void, std::string> restart() override;
  [[nodiscard]] std::expected<std::shared_ptr<Window>, std::string> create_window(
      WindowConfig config) override;
  [[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string>
  launch_deep_links() const override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir() const override;
  [[nodiscard]] std::expected<std::shared_ptr<Tray>, std::string> create_tray(
      TrayConfig config) override;
  void show_message_dialog(MessageDialog dialog, DialogCallback on_answer) override;
  [[nodiscard]] std::expected<void, std::string> register_updater(
      UpdaterSettings settings) override;
  [[nodiscard]] std::expected<std::unique_ptr<Updater>, std::string> build_updater() override;
  [[nodiscard]] std::expected<std::unique_ptr<PreparedNotification>, std::string>
  build_notification(const NotificationSpec& spec) override;

  // Main thread: everything before the loop, then the loop; returns the exit status. SIGTERM,
  // SIGINT and SIGHUP end the loop while it runs (see ended_by_signal), unless the process
  // started with that signal ignored.
  int run();
  // The signal that ended the loop, or 0.
  [[nodiscard]] int ended_by_signal() const noexcept { return ended_by_signal_; }
  void set_single_instance(std::unique_ptr<SingleInstance> instance) {
    instance_ = std::move(instance);
  }
  [[nodiscard]] const AppSpec& registration() const { return registration_; }

  // Main thread, from the web engine.
  void handle_ipc_message(WebKitUserContentManager* manager, JSCValue* value,
                          WebKitScriptMessageReply* reply);
  void handle_asset_request(WebKitURISchemeRequest* request);
  void window_destroyed(const WindowImpl* window);
  [[nodiscard]] std::shared_ptr<WebViewImpl> webview_for(
      const WebKitUserContentManager* manager) const;

 protected:
  [[nodiscard]] std::expected<void, std::string> emit_to_pages(
      std::string_view event, const EventPayload& payload) override;

 private:
  void setup_web_context();
  void stop_serving();
  void end_by_signal(int signal);
  // The program as started, else as the command line names it.
  [[nodiscard]] std::filesystem::path running_program() const {
    return program_.empty() ? std::filesystem::path(args_.at(0)) : program_;
  }
  // The installed file of the icon `name` (see desktop::installed_icon_file), looked for on the
  // disk only when the name differs from the last one asked for. Any thread.
  [[nodiscard]] std::optional<std::filesystem::path> installed_icon_file(const std::string& name);

  AppSpec registration_;
  std::vector<std::string> args_;
  GtkOpener opener_;
  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WindowImpl>> windows_;
  std::unique_ptr<SingleInstance> instance_;
  std::vector<std::weak_ptr<ClosableTray>> trays_;  // main thread
  int ended_by_signal_ = 0;                         // main thread
  WebKitWebContext* context_ = nullptr;
  std::optional<int> exit_status_;
  bool loop_running_ = false;
  bool shutting_down_ = false;
  std::mutex exit_mutex_;
  // The program as started: once an update has swapped the installed tree, /proc/self/exe
  // names the removed old one.
  const std::filesystem::path program_ = started_program();
  struct FoundIcon {
    std::string name;
    std::optional<std::filesystem::path> file;
  };
  std::mutex icon_mutex_;               // never held with another lock
  std::optional<FoundIcon> last_icon_;  // guarded by icon_mutex_
};

// The app whose loop runs now, which serves the process-wide web context; null when none does.
[[nodiscard]] GtkApp* serving_app();

// The page-side IPC object, injected into top-level documents before every other script of a
// window, and the native end of its channel, registered on a window's content manager.
[[nodiscard]] std::string ipc_script();
void connect_ipc_channel(WebKitUserContentManager* manager);

// A picture of `image`'s own (its bytes copied); null for an image that holds none.
[[nodiscard]] GdkPixbuf* new_pixbuf(const RgbaImage& image);

// Gives `window` the config's size and minimum size, made to fit with its frame into the work
// area of the monitor it will open on (never below the minimum), and centres it there. Where the
// window manager reports its frame only once the window is mapped, a typical frame is assumed
// until then and the window is fitted again to the real one. Main thread, before showing.
void size_to_screen(GtkWindow* window, const WindowConfig& config);

// Where the frame around a window is learnt: nowhere, since nothing frames it (X11 without a
// window manager); from the window manager once the window is mapped; or nowhere, though there
// is one (Wayland, a window manager that does not say).
enum class FrameSource { none, window_manager, assumed };
[[nodiscard]] FrameSource frame_source(GdkDisplay* display);
// The frame the window manager reports for `window` (_NET_FRAME_EXTENTS), in GTK's pixels;
// nothing until it does. Main thread.
[[nodiscard]] std::optional<FrameExtents> reported_frame(GdkWindow* window);

}  // namespace vellan::gtk
