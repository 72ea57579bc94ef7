#pragma once
// The headless twin of the shell: no display, no web engine. It records what the program asks
// of the shell and lets tests drive what pages and the desktop would do.
// Every method is safe from any thread; accessors return copies.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vellan/access.hpp"
#include "vellan/app.hpp"
#include "vellan/builder.hpp"
#include "vellan/invoke.hpp"
#include "vellan/opener.hpp"
#include "vellan/webview.hpp"

namespace vellan::headless {

class HeadlessWindow;

class HeadlessWebView final : public WebView {
 public:
  explicit HeadlessWebView(std::string label);

  [[nodiscard]] std::string label() const override;
  [[nodiscard]] std::shared_ptr<Window> window() const override;
  [[nodiscard]] std::expected<std::string, std::string> current_url() const override;
  [[nodiscard]] std::expected<void, std::string> navigate(std::string url) override;
  [[nodiscard]] std::expected<void, std::string> evaluate_script(std::string script) override;
  [[nodiscard]] std::expected<void, std::string> set_background_color(Rgba color) override;
  [[nodiscard]] std::expected<void, std::string> replace_init_script(std::size_t index,
                                                                     InitScript script) override;

  // Test side. `set_url` with an error makes `current_url` fail with that text.
  void set_url(std::expected<std::string, std::string> url);
  // When set, `navigate` also moves the current URL (default true).
  void set_follow_navigations(bool follow);
  [[nodiscard]] std::vector<std::string> navigations() const;
  [[nodiscard]] std::vector<std::string> scripts() const;
  [[nodiscard]] std::optional<Rgba> background_color() const;
  // The window's init scripts as the next document would get them (create_window fills them
  // from the config; a view made by add_window has none until they are set here).
  void set_init_scripts(std::vector<InitScript> scripts);
  [[nodiscard]] std::vector<InitScript> init_scripts() const;
  // For each `navigate`, in order: the init scripts in force for the document it loads.
  [[nodiscard]] std::vector<std::vector<InitScript>> navigation_init_scripts() const;

 private:
  friend class HeadlessApp;

  mutable std::mutex mutex_;
  std::string label_;
  std::weak_ptr<HeadlessWindow> window_;
  std::expected<std::string, std::string> url_ = std::unexpected(std::string("no document yet"));
  bool follow_navigations_ = true;
  std::vector<std::string> navigations_;
  std::vector<std::string> scripts_;
  std::optional<Rgba> background_;
  std::vector<InitScript> init_scripts_;
  std::vector<std::vector<InitScript>> navigation_init_scripts_;
};

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(std::string label);

  [[nodiscard]] std::string label() const override;
  [[nodiscard]] std::shared_ptr<WebView> webview() const override;
  [[nodiscard]] std::expected<void, std::string> show() override;
  [[nodiscard]] std::expected<void, std::string> hide() override;
  [[nodiscard]] std::expected<void, std::string> unminimize() override;
  [[nodiscard]] std::expected<void, std::string> set_focus() override;
  [[nodiscard]] std::expected<void, std::string> set_background_color(Rgba color) override;
  [[nodiscard]] std::expected<void, std::string> set_theme(std::optional<Theme> theme) override;
  [[nodiscard]] std::expected<Theme, std::string> theme() const override;

  // Test side: the calls in order ("show", "hide", "unminimize", "set_focus",
  // "set_background_color", "set_theme:light|dark|system").
  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] bool visible() const;
  // The appearance reported while no theme is forced (the "desktop's").
  void set_system_theme(Theme theme);
  // Makes every later window call fail with `error` (nullopt: succeed again).
  void set_failure(std::optional<std::string> error);

 private:
  friend class HeadlessApp;
  std::expected<void, std::string> record(std::string call);

  mutable std::mutex mutex_;
  std::string label_;
  std::shared_ptr<HeadlessWebView> webview_;
  std::vector<std::string> calls_;
  bool visible_ = false;
  std::optional<Theme> forced_theme_;
  Theme system_theme_ = Theme::light;
  std::optional<std::string> failure_;
};

class HeadlessOpener final : public Opener {
 public:
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url) override;

  // Test side: the result of every later call (default success), and the URLs asked for.
  void set_result(std::expected<void, std::string> result);
  [[nodiscard]] std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::expected<void, std::string> result_;
  std::vector<std::string> opened_;
};

// The answer of one driven invoke, filled on whichever thread answers.
class PendingAnswer {
 public:
  // The answer, once there is one: a shell that never answers holds the test until its
  // time-out, however long a loaded machine takes to answer. Never empty.
  [[nodiscard]] std::optional<Answer> wait() const;
  // The answer, waiting up to `timeout` for it.
  [[nodiscard]] std::optional<Answer> wait(std::chrono::milliseconds timeout) const;
  // The answer if there is one now.
  [[nodiscard]] std::optional<Answer> get() const;
  // How many times the sink was called (exactly one for a sound shell).
  [[nodiscard]] int answer_count() const;

 private:
  friend class HeadlessApp;
  void set(Answer answer);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

struct ShownDialog {
  MessageDialog dialog;
  DialogCallback on_answer;
};

class HeadlessTray final : public Tray {};

struct EmittedEvent {
  std::string event;
  EventPayload payload;

  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class HeadlessApp final : public App {
 public:
  // An app with the program's registrations: its managed state is applied at once; its
  // command handler, access table (when it has entries) and handlers are used by the test
  // drivers below. `run_setup` calls its setup step.
  [[nodiscard]] static std::shared_ptr<HeadlessApp> create(AppSpec registration = {});

  [[nodiscard]] std::shared_ptr<Window> find_window(std::string_view label) const override;
  [[nodiscard]] std::shared_ptr<WebView> find_webview(std::string_view label) const override;
  [[nodiscard]] Opener& opener() override;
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
  // Fails unless the updater is registered and a factory is set.
  [[nodiscard]] std::expected<std::unique_ptr<Updater>, std::string> build_updater() override;
  // What the factory set below hands out; fails without one.
  [[nodiscard]] std::expected<std::unique_ptr<PreparedNotification>, std::string>
  build_notification(const NotificationSpec& spec) override;

  // --- test side ---

  // The updater build_updater hands out (a fake of the test's); nullptr: build_updater fails.
  void set_updater_factory(
      std::function<std::expected<std::unique_ptr<Updater>, std::string>()> factory);
  [[nodiscard]] std::optional<UpdaterSettings> registered_updater() const;

  // What build_notification hands out; unset: build_notification fails ("no notification
  // service").
  void set_notification_factory(NotificationFactory factory);

  // Calls the registration's setup step on the calling thread.
  [[nodiscard]] std::expected<void, std::string> run_setup();

  // Configs of the windows built through create_window, in order.
  [[nodiscard]] std::vector<WindowConfig> created_windows() const;
  // Makes create_window fail with `error` (nullopt: succeed again).
  void set_create_window_error(std::optional<std::string> error);
  // The navigation handler of window `label` judging `url` (nullopt: no such handler).
  [[nodiscard]] std::optional<bool> navigate_request(std::string_view label,
                                                     const std::string& url);
  // The load-failure handler of window `label` (nullopt: no such handler); true keeps the page.
  [[nodiscard]] std::optional<bool> load_failed(std::string_view label, const LoadFailure& failure);
  // The new-window handler of window `label` hearing `url`; false when there is none.
  bool new_window_request(std::string_view label, const std::string& url);
  // A page load in web view `label`: moves its URL on `started`, then calls the page-load handler.
  void page_load(std::string_view label, PageLoadEvent::Kind kind, const std::string& url);
  // A close request on window `label` through the window-event handler; true when the handler
  // prevented the close (else the window is removed as the shell's default).
  bool close_request(std::string_view label);
  // A second launch: its deep links are emitted with kDeepLinkEvent, then the single-instance
  // handler runs (on the calling thread).
  void second_launch(std::vector<std::string> args, std::string cwd);

  void set_launch_deep_links(
      std::expected<std::optional<std::vector<std::string>>, std::string> links);
  void set_data_dir(std::expected<std::filesystem::path, std::string> dir);

  // Makes create_tray fail with `error` (nullopt: succeed).
  void set_tray_error(std::optional<std::string> error);
  // Configs of the trays built, in order.
  [[nodiscard]] std::vector<TrayConfig> trays() const;
  // A click on the menu item `id` of the last tray built; false when there is no tray.
  bool click_tray_item(const std::string& id);

  [[nodiscard]] std::vector<MessageDialog> dialogs() const;
  // Answers the dialog at `index` on a thread of its own (joined before returning); false when
  // there is no such unanswered dialog.
  bool answer_dialog(std::size_t index, DialogAnswer answer);

  // A window labelled `label` holding a web view of the same label showing `url`.
  std::shared_ptr<HeadlessWebView> add_window(std::string label, std::string url);
  // A web view with no window (it still has a label and a URL).
  std::shared_ptr<HeadlessWebView> add_detached_webview(std::string label, std::string url);
  [[nodiscard]] std::shared_ptr<HeadlessWindow> window(std::string_view label) const;
  [[nodiscard]] std::shared_ptr<HeadlessWebView> webview(std::string_view label) const;
  // Closes the window: its web view stays but has no window any more.
  void remove_window(std::string_view label);

  void set_command_handler(CommandHandler handler);
  // With a table, driven invokes pass the shell's access check first (as in the real shell).
  void set_access_table(std::optional<CommandAccessTable> table);

  // Delivers an invoke from `from` on the calling thread, as the shell does.
  std::shared_ptr<PendingAnswer> invoke(const std::shared_ptr<WebView>& from, std::string command,
                                        nlohmann::json payload);

  // Every event emitted with a valid name, whether it failed or not.
  [[nodiscard]] std::vector<EmittedEvent> emitted() const;
  // Makes the pages' part of every later emission fail with `error` (nullopt: succeed again).
  void set_emit_error(std::optional<std::string> error);
  [[nodiscard]] HeadlessOpener& headless_opener() { return opener_; }

  // Runs the closures queued by `run_on_main` on the calling thread (the test's "main
  // thread"); returns how many ran.
  int run_pending_main();

  [[nodiscard]] std::optional<int> exit_status() const;
  [[nodiscard]] int restart_count() const;
  // From now on restart() fails with `error` (nullopt: it succeeds again).
  void fail_restarts(std::optional<std::string> error);

 protected:
  [[nodiscard]] std::expected<void, std::string> emit_to_pages(
      std::string_view event, const EventPayload& payload) override;

 private:
  explicit HeadlessApp(AppSpec registration) : registration_(std::move(registration)) {}

  // The handler `member` of the live window config labelled `label`; empty when there is none.
  template <class Handler>
  [[nodiscard]] Handler handler_of(std::string_view label, Handler WindowConfig::*member) const;

  AppSpec registration_;
  std::vector<WindowConfig> created_windows_;
  std::optional<std::string> create_window_error_;
  std::expected<std::optional<std::vector<std::string>>, std::string> launch_links_;
  std::expected<std::filesystem::path, std::string> data_dir_ =
      std::unexpected(std::string("home directory not found"));
  std::optional<std::string> tray_error_;
  std::vector<TrayConfig> trays_;
  std::vector<ShownDialog> dialogs_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<std::shared_ptr<HeadlessWebView>> webviews_;
  CommandHandler handler_;
  std::optional<CommandAccessTable> table_;
  std::vector<EmittedEvent> emitted_;
  std::optional<std::string> emit_error_;
  std::deque<std::function<void()>> main_queue_;
  std::optional<int> exit_status_;
  int restarts_ = 0;
  std::optional<std::string> restart_failure_;
  HeadlessOpener opener_;
  std::function<std::expected<std::unique_ptr<Updater>, std::string>()> updater_factory_;
  NotificationFactory notification_factory_;
};

}  // namespace vellan::headless
