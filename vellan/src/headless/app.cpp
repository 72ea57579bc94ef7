/*
 * Stands in for a desktop backend without a display: it keeps windows, pages, trays and dialogs as
 * plain records and lets the caller play the user and the system. Calls made through the app are
 * recorded or queued, and the accessors return copies of those records. Other methods inject
 * failures, deliver page and window events to the registered handlers, or answer a dialog. State
 * is guarded by `mutex_`, and handlers are copied or moved out of it first, so they run unlocked
 * and may call back into the app. Work given to `run_on_main` waits until `run_pending_main` is
 * called.
 */
#include "vellan/headless/app.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "assets.hpp"
#include "dispatch.hpp"
#include "updater_commands.hpp"

namespace vellan::headless {

std::expected<void, std::string> HeadlessOpener::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  // The address is recorded even when the configured result is a failure, so `opened` lists
  // attempts, not successes.
  opened_.emplace_back(url);
  return result_;
}

void HeadlessOpener::set_result(std::expected<void, std::string> result) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
}

std::vector<std::string> HeadlessOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<Answer> PendingAnswer::wait() const {
  std::unique_lock lock(mutex_);
  // The predicate covers an answer that was set before the wait began, and spurious wake-ups.
  // Without an answer this blocks for good; the overload with a timeout returns an empty optional
  // instead.
  changed_.wait(lock, [this] { return answer_.has_value(); });
  return answer_;
}

std::optional<Answer> PendingAnswer::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
  return answer_;
}

std::optional<Answer> PendingAnswer::get() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

int PendingAnswer::answer_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void PendingAnswer::set(Answer answer) {
  std::lock_guard lock(mutex_);
  // Each call is counted but only the first answer is kept. After two calls `answer_count` gives 2
  // and `get` still gives the first, which is how a command that answers twice shows up.
  ++count_;
  if (!answer_) {
    answer_ = std::move(answer);
  }
  changed_.notify_all();
}

std::shared_ptr<HeadlessApp> HeadlessApp::create(AppSpec registration) {
  // The hooks, the handler and the table are taken out here because `registration` is moved into
  // the app below.
  auto managed = std::move(registration.managed);
  auto handler = registration.command_handler;
  // A table with neither commands nor denials counts as none, so `table_` is not set from it and
  // `invoke` can pass a null pointer.
  const bool has_table =
      !registration.access_table.commands.empty() || !registration.access_table.denied.empty();
  auto table = registration.access_table;
  std::shared_ptr<HeadlessApp> app(new HeadlessApp(std::move(registration)));
  // The hooks run before the handler and the table from the spec are installed, so a handler set
  // by a hook is replaced by the spec's.
  for (const auto& manage : managed) {
    manage(*app);
  }
  app->handler_ = std::move(handler);
  if (has_table) {
    app->table_ = std::move(table);
  }
  return app;
}

std::shared_ptr<Window> HeadlessApp::find_window(std::string_view label) const {
  return window(label);
}

std::shared_ptr<WebView> HeadlessApp::find_webview(std::string_view label) const {
  return webview(label);
}

Opener& HeadlessApp::opener() {
  return opener_;
}

void HeadlessApp::run_on_main(std::function<void()> fn) {
  // The function is queued even if the caller is already on the thread that will drain the queue,
  // so it has not run when this returns.
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(fn));
}

void HeadlessApp::exit(int status) {
  std::lock_guard lock(mutex_);
  // Only the status is noted and the process goes on; a later call overwrites an earlier one.
  exit_status_ = status;
}

std::expected<void, std::string> HeadlessApp::restart() {
  std::lock_guard lock(mutex_);
  // An injected failure returns before the counter, so `restart_count` covers successful restarts
  // only.
  if (restart_failure_) {
    return std::unexpected(*restart_failure_);
  }
  ++restarts_;
  return {};
}

void HeadlessApp::fail_restarts(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  restart_failure_ = std::move(error);
}

std::shared_ptr<HeadlessWebView> HeadlessApp::add_window(std::string label, std::string url) {
  // The label is copied here because the window takes it on the next line. The page and its window
  // share one label but sit in separate lists, searched by `webview` and `window`.
  auto view = add_detached_webview(label, std::move(url));
  auto win = std::make_shared<HeadlessWindow>(std::move(label));
  win->webview_ = view;
  {
    // The view's lock is released before the app's is taken, so the two are not held together
    // here; `remove_window` keeps to the same rule.
    std::lock_guard lock(view->mutex_);
    view->window_ = win;
  }
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(win));
  return view;
}

std::shared_ptr<HeadlessWebView> HeadlessApp::add_detached_webview(std::string label,
                                                                   std::string url) {
  auto view = std::make_shared<HeadlessWebView>(std::move(label));
  view->set_url(std::move(url));
  std::lock_guard lock(mutex_);
  webviews_.push_back(view);
  return view;
}

std::shared_ptr<HeadlessWindow> HeadlessApp::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const auto& w) { return w->label_ == label; });
  return it == windows_.end() ? nullptr : *it;
}

std::shared_ptr<HeadlessWebView> HeadlessApp::webview(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(webviews_.begin(), webviews_.end(),
                               [&](const auto& v) { return v->label_ == label; });
  return it == webviews_.end() ? nullptr : *it;
}

void HeadlessApp::remove_window(std::string_view label) {
  std::shared_ptr<HeadlessWindow> gone;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [&](const auto& w) { return w->label_ == label; });
    if (it == windows_.end()) {
      return;
    }
    // This reference keeps the window alive after the erase, so its page can be unlinked once the
    // app's lock is released. The page itself stays in `webviews_`.
    gone = *it;
    windows_.erase(it);
  }
  if (auto view = gone->webview_) {
    std::lock_guard lock(view->mutex_);
    view->window_.reset();
  }
}

void HeadlessApp::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HeadlessApp::set_access_table(std::optional<CommandAccessTable> table) {
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
}

std::shared_ptr<PendingAnswer> HeadlessApp::invoke(const std::shared_ptr<WebView>& from,
                                                   std::string command, nlohmann::json payload) {
  auto pending = std::make_shared<PendingAnswer>();
  CommandHandler handler;
  std::optional<CommandAccessTable> table;
  {
    std::lock_guard lock(mutex_);
    // Both are copied so that this call works with one consistent pair, even if a setter replaces
    // them meanwhile, and so that the command runs without the lock.
    handler = handler_;
    table = table_;
  }
  // The table pointer refers to the local copy and is valid only until this function returns. The
  // callback shares `pending`, so an answer may still arrive after that.
  deliver_invoke(shared_from_this(), table ? &*table : nullptr, handler, from, std::move(command),
                 std::move(payload), [pending](Answer answer) { pending->set(std::move(answer)); });
  return pending;
}

std::vector<EmittedEvent> HeadlessApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

// Tasks are taken one at a time and run unlocked, so a task may queue more, and those run in the
// same call. If two are waiting and the first queues a third, the result is 3. A task that keeps
// requeueing itself keeps this from returning.
int HeadlessApp::run_pending_main() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) {
        return ran;
      }
      fn = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

std::optional<int> HeadlessApp::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

int HeadlessApp::restart_count() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::expected<void, std::string> HeadlessApp::emit_to_pages(std::string_view event,
                                                            const EventPayload& payload) {
  std::lock_guard lock(mutex_);
  // Recorded before the injected error is looked at, so `emitted` also lists events whose delivery
  // was reported as failed.
  emitted_.push_back(EmittedEvent{std::string(event), payload});
  if (emit_error_) {
    return std::unexpected(*emit_error_);
  }
  return {};
}

void HeadlessApp::set_emit_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

std::expected<std::shared_ptr<Window>, std::string> HeadlessApp::create_window(
    WindowConfig config) {
  {
    std::lock_guard lock(mutex_);
    if (create_window_error_) {
      return std::unexpected(*create_window_error_);
    }
    // The config is stored for `handler_of`, which later finds the window's callbacks in it. An
    // injected error returns first and leaves neither a record nor a window.
    created_windows_.push_back(config);
  }
  // Runs after the block above has released the lock, because `add_window` and `window` take it
  // themselves.
  add_window(config.label, absolute_url(config.url))->set_init_scripts(config.init_scripts);
  auto win = window(config.label);
  if (config.visible) {
    std::lock_guard lock(win->mutex_);
    win->visible_ = true;
  }
  return win;
}

std::expected<std::optional<std::vector<std::string>>, std::string> HeadlessApp::launch_deep_links()
    const {
  std::lock_guard lock(mutex_);
  return launch_links_;
}

std::expected<std::filesystem::path, std::string> HeadlessApp::data_dir() const {
  std::lock_guard lock(mutex_);
  return data_dir_;
}

std::expected<std::shared_ptr<Tray>, std::string> HeadlessApp::create_tray(TrayConfig config) {
  std::lock_guard lock(mutex_);
  if (tray_error_) {
    return std::unexpected(*tray_error_);
  }
  trays_.push_back(std::move(config));
  return std::make_shared<HeadlessTray>();
}

void HeadlessApp::show_message_dialog(MessageDialog dialog, DialogCallback on_answer) {
  std::lock_guard lock(mutex_);
  // The callback is kept with the dialog until `answer_dialog` plays the user's reply.
  dialogs_.push_back(ShownDialog{std::move(dialog), std::move(on_answer)});
}

std::expected<void, std::string> HeadlessApp::register_updater(UpdaterSettings settings) {
  return register_updater_settings(*this, std::move(settings));
}

std::expected<std::unique_ptr<Updater>, std::string> HeadlessApp::build_updater() {
  // A missing registration is reported before a missing factory. The factory alone decides the
  // outcome after that; the registered settings are not passed to it.
  if (!registered_updater_settings(*this)) {
    return std::unexpected(std::string(kUpdaterNotRegistered));
  }
  std::function<std::expected<std::unique_ptr<Updater>, std::string>()> factory;
  {
    std::lock_guard lock(mutex_);
    factory = updater_factory_;
  }
  if (!factory) {
    return std::unexpected(std::string("no updater factory set"));
  }
  return factory();
}

void HeadlessApp::set_updater_factory(
    std::function<std::expected<std::unique_ptr<Updater>, std::string>()> factory) {
  std::lock_guard lock(mutex_);
  updater_factory_ = std::move(factory);
}

std::expected<std::unique_ptr<PreparedNotification>, std::string> HeadlessApp::build_notification(
    const NotificationSpec& spec) {
  NotificationFactory factory;
  {
    std::lock_guard lock(mutex_);
    factory = notification_factory_;
  }
  // Called outside the lock: a test's factory may block or call back into the app.
  if (!factory) {
    return std::unexpected(std::string("no notification service"));
  }
  return factory(spec);
}

void HeadlessApp::set_notification_factory(NotificationFactory factory) {
  std::lock_guard lock(mutex_);
  notification_factory_ = std::move(factory);
}

std::optional<UpdaterSettings> HeadlessApp::registered_updater() const {
  return registered_updater_settings(*this);
}

std::expected<void, std::string> HeadlessApp::run_setup() {
  // Having no setup function counts as success. `create` does not run the setup, so the caller
  // chooses when it happens.
  if (!registration_.setup) {
    return {};
  }
  return registration_.setup(*this);
}

std::vector<WindowConfig> HeadlessApp::created_windows() const {
  std::lock_guard lock(mutex_);
  return created_windows_;
}

void HeadlessApp::set_create_window_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  create_window_error_ = std::move(error);
}

namespace {

// The result points into `configs`, so it must be used before the vector changes; `handler_of`
// does so under the lock.
const WindowConfig* config_for(const std::vector<WindowConfig>& configs, std::string_view label) {
  // The last window built under a label is the live one.
  for (auto it = configs.rbegin(); it != configs.rend(); ++it) {
    if (it->label == label) {
      return &*it;
    }
  }
  return nullptr;
}

}  // namespace

// Returns a copy of the chosen callback, to be called after the lock is released. An unknown label
// and a callback that was not set both give an empty one.
template <class Handler>
Handler HeadlessApp::handler_of(std::string_view label, Handler WindowConfig::*member) const {
  std::lock_guard lock(mutex_);
  const auto* config = config_for(created_windows_, label);
  return config == nullptr ? Handler{} : config->*member;
}

std::optional<bool> HeadlessApp::navigate_request(std::string_view label, const std::string& url) {
  const auto handler = handler_of(label, &WindowConfig::on_navigation);
  // An empty optional means that no handler was there to ask, which differs from a handler that
  // answered false.
  return handler ? std::optional(handler(url)) : std::nullopt;
}

std::optional<bool> HeadlessApp::load_failed(std::string_view label, const LoadFailure& failure) {
  const auto handler = handler_of(label, &WindowConfig::on_load_failed);
  auto view = webview(label);
  // The handler needs a live page to receive, so a missing page also gives an empty optional.
  return handler && view ? std::optional(handler(*view, failure)) : std::nullopt;
}

bool HeadlessApp::new_window_request(std::string_view label, const std::string& url) {
  const auto handler = handler_of(label, &WindowConfig::on_new_window);
  if (!handler) {
    return false;
  }
  handler(url);
  return true;
}

void HeadlessApp::page_load(std::string_view label, PageLoadEvent::Kind kind,
                            const std::string& url) {
  auto view = webview(label);
  if (!view) {
    return;
  }
  // Only a started load changes the page's address; other kinds are just passed on. The change
  // comes first, so the handler already sees the new address.
  if (kind == PageLoadEvent::Kind::started) {
    view->set_url(url);
  }
  if (registration_.on_page_load) {
    registration_.on_page_load(*view, PageLoadEvent{kind, url});
  }
}

bool HeadlessApp::close_request(std::string_view label) {
  auto win = window(label);
  if (!win) {
    return false;
  }
  WindowEvent event(WindowEvent::Kind::close_requested);
  if (registration_.on_window_event) {
    registration_.on_window_event(*win, event);
  }
  // The window goes only if the handler did not prevent it. True therefore means it was kept,
  // while false means it was removed or the label was unknown.
  if (!event.close_prevented()) {
    remove_window(label);
  }
  return event.close_prevented();
}

void HeadlessApp::second_launch(std::vector<std::string> args, std::string cwd) {
  if (!registration_.deep_link_schemes.empty()) {
    // The links are read before `args` is moved into the second-instance handler, so listeners
    // hear of them first. Arguments without a matching link emit nothing.
    auto links = deep_links_in(args, registration_.deep_link_schemes);
    if (!links.empty()) {
      // The native listeners hear it whatever became of the pages.
      (void)emit(kDeepLinkEvent, EventPayload(links));
    }
  }
  if (registration_.on_second_instance) {
    registration_.on_second_instance(*this, std::move(args), std::move(cwd));
  }
}

void HeadlessApp::set_launch_deep_links(
    std::expected<std::optional<std::vector<std::string>>, std::string> links) {
  std::lock_guard lock(mutex_);
  launch_links_ = std::move(links);
}

void HeadlessApp::set_data_dir(std::expected<std::filesystem::path, std::string> dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
}

void HeadlessApp::set_tray_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  tray_error_ = std::move(error);
}

std::vector<TrayConfig> HeadlessApp::trays() const {
  std::lock_guard lock(mutex_);
  return trays_;
}

bool HeadlessApp::click_tray_item(const std::string& id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The click goes to the tray created last. False means there is no tray or it has no menu
    // handler; the id itself is not checked.
    if (trays_.empty() || !trays_.back().on_menu) {
      return false;
    }
    handler = trays_.back().on_menu;
  }
  handler(*this, id);
  return true;
}

std::vector<MessageDialog> HeadlessApp::dialogs() const {
  std::lock_guard lock(mutex_);
  std::vector<MessageDialog> shown;
  for (const auto& d : dialogs_) {
    shown.push_back(d.dialog);
  }
  return shown;
}

bool HeadlessApp::answer_dialog(std::size_t index, DialogAnswer answer) {
  DialogCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (index >= dialogs_.size() || !dialogs_[index].on_answer) {
      return false;
    }
    callback = std::move(dialogs_[index].on_answer);
    // A moved-from function is in an unspecified state, so it is cleared explicitly. A second
    // answer to the same dialog then returns false, and each callback runs at most once.
    dialogs_[index].on_answer = nullptr;
  }
  // The callback runs on a thread other than the caller's, but the join means it has finished when
  // this returns. That also keeps the locals captured by reference valid.
  std::thread([&] { callback(std::move(answer)); }).join();
  return true;
}

}  // namespace vellan::headless
