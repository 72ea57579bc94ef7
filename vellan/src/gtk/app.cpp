#include <fmt/core.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "assets.hpp"
#include "backend.hpp"
#include "desktop/user_entry.hpp"
#include "desktop/user_icons.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "notify/bus_session.hpp"
#include "notify/freedesktop.hpp"
#include "tray_icon_dir.hpp"
#include "updater/executable.hpp"
#include "url_parts.hpp"
#include "vellan/runtime.hpp"

namespace vellan::gtk {
namespace {

// The shell's own pages are drawn without the engine's compositor: a frame of an animation then
// repaints only what moved. Under the compositor every such frame composites the whole window,
// which without a GPU (software GL) costs whole cores for a few moving pixels. Every other page
// renders as the engine does by default (`engine_policy`). The setting is the web view's and
// reaches every page it holds, so it follows the page that has committed last: a page that
// loads while the shown one stays gets it at its commit.
void render_for(WebKitWebView* view, const char* uri,
                WebKitHardwareAccelerationPolicy engine_policy) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   uri != nullptr && is_local_asset_url(uri)
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                       : engine_policy);
}

struct Signals {
  static gboolean decide_policy_impl(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<WindowImpl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The shell never opens a window: the handler decides what the URL leads to.
      if (window->config.on_new_window) {
        window->config.on_new_window(url);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (window->config.on_navigation && !window->config.on_navigation(url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // window.open arrives here, not as a new-window policy decision.
  static GtkWidget* create_impl(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* window = static_cast<WindowImpl*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (window->config.on_new_window) {
      window->config.on_new_window(uri != nullptr ? uri : "");
    }
    return nullptr;
  }

  // By now the web view's URI is back to the page that stays unless the handler lets go.
  static gboolean load_failed_impl(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                   const GError* error, gpointer data) {
    auto* window = static_cast<WindowImpl*>(data);
    auto webview = window->webview_impl();
    if (!window->config.on_load_failed || !webview) {
      return FALSE;
    }
    const LoadFailure failure{
        uri != nullptr ? uri : "", error != nullptr ? error->message : "the load failed",
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) != 0};
    return window->config.on_load_failed(*webview, failure) ? TRUE : FALSE;
  }

  static void uri_changed_impl(WebKitWebView* view, GParamSpec*, gpointer data) {
    static_cast<WebViewImpl*>(data)->set_url(webkit_web_view_get_uri(view));
  }

  struct LoadData {
    GtkApp* app;
    WebViewImpl* webview;
    WebKitHardwareAccelerationPolicy engine_policy;
  };

  static void load_changed_impl(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* load = static_cast<LoadData*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED) {
      render_for(view, uri, load->engine_policy);
    }
    const auto& handler = load->app->registration().on_page_load;
    if (!handler) {
      return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
      handler(*load->webview, PageLoadEvent{PageLoadEvent::Kind::started, uri ? uri : ""});
    } else if (event == WEBKIT_LOAD_FINISHED) {
      handler(*load->webview, PageLoadEvent{PageLoadEvent::Kind::finished, uri ? uri : ""});
    }
  }

  static gboolean delete_event_impl(GtkWidget*, GdkEvent*, gpointer data) {
    auto* load = static_cast<LoadData*>(data);
    auto window = load->webview->window();
    const auto& handler = load->app->registration().on_window_event;
    if (!window || !handler) {
      return FALSE;
    }
    WindowEvent event(WindowEvent::Kind::close_requested);
    handler(*window, event);
    return event.close_prevented() ? TRUE : FALSE;
  }

  static gboolean focus_event_impl(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* load = static_cast<LoadData*>(data);
    auto window = load->webview->window();
    const auto& handler = load->app->registration().on_window_event;
    if (window && handler) {
      WindowEvent event(focus->in != 0 ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused);
      handler(*window, event);
    }
    return FALSE;
  }

  static void destroyed_impl(GtkWidget*, gpointer data) {
    auto* load = static_cast<LoadData*>(data);
    auto window = std::dynamic_pointer_cast<WindowImpl>(load->webview->window());
    if (!window) {
      return;
    }
    if (const auto& handler = load->app->registration().on_window_event) {
      WindowEvent event(WindowEvent::Kind::destroyed);
      handler(*window, event);
    }
    load->app->window_destroyed(window.get());
  }

  // C entry points: nothing may unwind into GTK.
  static gboolean decide_policy(WebKitWebView* v, WebKitPolicyDecision* d,
                                WebKitPolicyDecisionType t, gpointer data) {
    return guarded([&] { return decide_policy_impl(v, d, t, data); });
  }
  static GtkWidget* create(WebKitWebView* v, WebKitNavigationAction* a, gpointer data) {
    return guarded([&] { return create_impl(v, a, data); });
  }
  static gboolean load_failed(WebKitWebView* v, WebKitLoadEvent e, const char* uri,
                              const GError* error, gpointer data) {
    return guarded([&] { return load_failed_impl(v, e, uri, error, data); });
  }
  static void uri_changed(WebKitWebView* v, GParamSpec* p, gpointer data) {
    guarded([&] { uri_changed_impl(v, p, data); });
  }
  static void load_changed(WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
    guarded([&] { load_changed_impl(v, e, data); });
  }
  static gboolean delete_event(GtkWidget* w, GdkEvent* e, gpointer data) {
    return guarded([&] { return delete_event_impl(w, e, data); });
  }
  static gboolean focus_event(GtkWidget* w, GdkEventFocus* e, gpointer data) {
    return guarded([&] { return focus_event_impl(w, e, data); });
  }
  static void destroyed(GtkWidget* w, gpointer data) {
    guarded([&] { destroyed_impl(w, data); });
  }
};

// Whether `signal` is set to be ignored, as the parent may leave it (nohup, a shell's job).
bool set_to_ignore(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

std::shared_ptr<Window> GtkApp::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  const auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : *it;
}

std::shared_ptr<WebView> GtkApp::find_webview(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (auto view = window->webview_impl(); view && view->label() == label) {
      return view;
    }
  }
  return nullptr;
}

std::shared_ptr<WebViewImpl> GtkApp::webview_for(const WebKitUserContentManager* manager) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (auto view = window->webview_impl();
        view && view->native() != nullptr &&
        webkit_web_view_get_user_content_manager(view->native()) == manager) {
      return view;
    }
  }
  return nullptr;
}

void GtkApp::run_on_main(std::function<void()> fn) {
  post_to_main(std::move(fn));
}

void GtkApp::exit(int status) {
  {
    std::lock_guard lock(exit_mutex_);
    if (!loop_running_) {
      std::exit(status);
    }
    if (exit_status_) {
      return;
    }
    exit_status_ = status;
  }
  // Only this app's own loop may be ended: a request that arrives late must not end the
  // loop of an application started after it in the same process.
  post_to_main([weak = std::weak_ptr<App>(shared_from_this())] {
    auto app = std::static_pointer_cast<GtkApp>(weak.lock());
    if (!app) {
      return;
    }
    std::lock_guard lock(app->exit_mutex_);
    if (app->loop_running_) {
      gtk_main_quit();
    }
  });
}

std::expected<void, std::string> GtkApp::restart() {
  // A new process of the installed program: the path the binary was started from, where an
  // update has put the new one.
  std::string exe = running_program().string();
  // Checked while this process still holds the running instance: one that cannot start the new
  // program keeps running as it was.
  if (::access(exe.c_str(), X_OK) != 0) {
    return std::unexpected(fmt::format("{} cannot be run: {}", exe, std::strerror(errno)));
  }
  if (auto runs = updater::check_runs_here(exe); !runs) {
    return std::unexpected(runs.error());
  }
  std::vector<char*> argv;
  argv.push_back(exe.data());
  for (std::size_t i = 1; i < args_.size(); ++i) {
    argv.push_back(args_[i].data());
  }
  argv.push_back(nullptr);
  auto spawn = [&argv]() -> std::expected<void, std::string> {
    GError* error = nullptr;
    if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                      &error) == FALSE) {
      std::string text = error->message;
      g_error_free(error);
      return std::unexpected(std::move(text));
    }
    return {};
  };
  // The new process must become the running instance, not hand over to this one; when it
  // cannot be started, this one stays the running instance.
  auto started = instance_ ? instance_->hand_over(spawn) : spawn();
  if (!started) {
    return started;
  }
  exit(0);
  return {};
}

std::expected<std::shared_ptr<Window>, std::string> GtkApp::create_window(WindowConfig config) {
  if (!on_main_thread()) {
    return std::unexpected(std::string("windows are built on the main thread"));
  }
  if (find_window(config.label)) {
    return std::unexpected(fmt::format("a window labelled \"{}\" exists", config.label));
  }
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  connect_ipc_channel(scripts);
  webkit_user_content_manager_add_script(scripts,
                                         make_user_script(InitScript{ipc_script(), true}).get());
  // The window's own scripts are kept so that one can be replaced later.
  std::vector<UserScriptPtr> own_scripts;
  for (const auto& script : config.init_scripts) {
    own_scripts.push_back(make_user_script(script));
    webkit_user_content_manager_add_script(scripts, own_scripts.back().get());
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The new-window handler must hear window.open also without a user gesture; it never lets a
  // window open.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  const WebKitHardwareAccelerationPolicy engine_policy =
      webkit_settings_get_hardware_acceleration_policy(settings);

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
  size_to_screen(GTK_WINDOW(gtk_window), config);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

  auto webview = std::make_shared<WebViewImpl>(config.label, view, std::move(own_scripts));
  auto window = std::make_shared<WindowImpl>(config.label, GTK_WINDOW(gtk_window), webview);
  webview->attach(window);
  const std::string start = absolute_url(config.url);
  render_for(view, start.c_str(), engine_policy);
  const bool visible = config.visible;
  window->config = std::move(config);

  auto* load = new Signals::LoadData{this, webview.get(), engine_policy};
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decide_policy), window.get());
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), window.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::load_failed), window.get());
  g_signal_connect(view, "notify::uri", G_CALLBACK(Signals::uri_changed), webview.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::load_changed), load);
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(Signals::delete_event), load);
  g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(Signals::focus_event), load);
  g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(Signals::focus_event), load);
  g_signal_connect_data(
      gtk_window, "destroy", G_CALLBACK(Signals::destroyed), load,
      [](gpointer data, GClosure*) { delete static_cast<Signals::LoadData*>(data); },
      GConnectFlags{});
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(window);
  }
  if (visible) {
    gtk_widget_show_all(gtk_window);
    // The map request goes out now, before the first load holds the loop while the sandboxed web
    // process starts (about 0.1 s): the window appears at once, and its page starts loading as
    // soon as a bare window's would.
    gdk_display_flush(gtk_widget_get_display(gtk_window));
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
  webkit_web_view_load_uri(view, start.c_str());
  return window;
}

void GtkApp::window_destroyed(const WindowImpl* window) {
  std::shared_ptr<WindowImpl> gone;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [&](const auto& w) { return w.get() == window; });
    if (it == windows_.end()) {
      return;
    }
    gone = *it;
    windows_.erase(it);
    last = windows_.empty();
  }
  if (auto view = gone->webview_impl()) {
    view->detach();
  }
  gone->detach();
  bool shutting_down = false;
  {
    std::lock_guard lock(exit_mutex_);
    shutting_down = shutting_down_;
  }
  // Closing the last window ends the application, unless a handler kept it open.
  if (last && !shutting_down) {
    exit(0);
  }
}

std::expected<std::optional<std::vector<std::string>>, std::string> GtkApp::launch_deep_links()
    const {
  if (registration_.deep_link_schemes.empty()) {
    return std::optional<std::vector<std::string>>();
  }
  const std::vector<std::string> args(args_.begin() + (args_.empty() ? 0 : 1), args_.end());
  return std::optional(deep_links_in(args, registration_.deep_link_schemes));
}

std::expected<std::filesystem::path, std::string> GtkApp::data_dir() const {
  return xdg_data_dir(registration_.identifier);
}

std::expected<void, std::string> GtkApp::emit_to_pages(std::string_view event,
                                                       const EventPayload& payload) {
  std::vector<std::shared_ptr<WindowImpl>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows = windows_;
  }
  std::expected<void, std::string> outcome;
  for (const auto& window : windows) {
    auto view = window->webview_impl();
    if (!view) {
      continue;
    }
    const auto url = view->current_url();
    if (!url || !may_hear_event(registration_.access_table, event,
                                Caller{window->label(), view->label(), *url})) {
      continue;
    }
    // The script runs in whatever document the web view holds by then; one of another origin
    // than the one granted here does not dispatch it.
    const auto origin = serialized_origin(*url);
    if (!origin) {
      continue;
    }
    const std::string script =
        "if (window.location.origin === " + EventPayload(*origin).dump(-1, ' ', true) + ") " +
        event_dispatch_script(event, payload);
    if (auto done = view->evaluate_script(script); !done && outcome) {
      outcome =
          std::unexpected(fmt::format("{} cannot hear {}: {}", view->label(), event, done.error()));
    }
  }
  return outcome;
}

std::expected<std::unique_ptr<PreparedNotification>, std::string> GtkApp::build_notification(
    const NotificationSpec& spec) {
  auto address = notify::session_bus_address();
  if (!address) {
    return std::unexpected(address.error());
  }
  NotificationSpec sent = spec;
  if (!spec.icon.empty()) {
    if (auto file = installed_icon_file(spec.icon)) {
      sent.icon_file = file->string();
    }
  }
  if (sent.icon_file.empty() && !sent.icon_image.valid()) {
    sent.icon_image = registration_.icon;
  }
  // The installed desktop entry is named after the program: <program>.desktop.
  return notify::build_freedesktop_notification(sent, running_program().filename().string(),
                                                *address);
}

std::optional<std::filesystem::path> GtkApp::installed_icon_file(const std::string& name) {
  std::lock_guard lock(icon_mutex_);
  if (!last_icon_ || last_icon_->name != name) {
    last_icon_ = FoundIcon{name, desktop::installed_icon_file(running_program(), name)};
  }
  return last_icon_->file;
}

std::expected<void, std::string> GtkOpener::open_url(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "cannot open the URL";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

void GtkApp::end_by_signal(int signal) {
  ended_by_signal_ = signal;
  exit(128 + signal);
}

int GtkApp::run() {
  // Icon directories that trays of ended processes left behind (a crash, a lost display).
  runtime().spawn_blocking(
      [temp = std::filesystem::path(g_get_tmp_dir())] { remove_stale_tray_icon_dirs(temp); });
  if (!registration_.deep_link_schemes.empty()) {
    // Off the main thread: it reads and writes files and looks through the desktop's entries.
    runtime().spawn_blocking([program = program_, schemes = registration_.deep_link_schemes] {
      if (auto registered = desktop::register_user_entry(program, schemes); !registered) {
        (void)std::fprintf(stderr, "desktop entry not registered: %s\n",
                           registered.error().c_str());
      }
    });
  }
  // Every window's icon (GTK keeps it for the process): what title bars, task lists and window
  // switchers show.
  if (GObjectPtr<GdkPixbuf> icon(new_pixbuf(registration_.icon)); icon) {
    gtk_window_set_default_icon(icon.get());
  } else {
    gtk_window_set_default_icon_list(nullptr);
  }
  setup_web_context();
  for (const auto& manage : registration_.managed) {
    manage(*this);
  }
  post_to_main([this] {
    if (registration_.setup) {
      if (auto result = registration_.setup(*this); !result) {
        std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
        std::abort();
      }
    }
  });
  // Asked to end (logout, a service manager, Ctrl-C in a terminal): the loop ends as after an
  // exit, so that everything below runs. A signal the parent set to be ignored stays ignored:
  // started by nohup, the program outlives the terminal's SIGHUP.
  struct Ending {
    GtkApp* app;
    int signal;
  };
  std::array<Ending, 3> endings{{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}}};
  std::array<guint, endings.size()> signal_sources{};
  for (std::size_t i = 0; i < endings.size(); ++i) {
    if (set_to_ignore(endings.at(i).signal)) {
      continue;
    }
    signal_sources.at(i) = g_unix_signal_add(
        endings.at(i).signal,
        [](gpointer data) -> gboolean {
          auto* end = static_cast<Ending*>(data);
          guarded([&] { end->app->end_by_signal(end->signal); });
          return G_SOURCE_CONTINUE;
        },
        &endings.at(i));
  }
  {
    std::lock_guard lock(exit_mutex_);
    loop_running_ = true;
  }
  gtk_main();
  {
    std::lock_guard lock(exit_mutex_);
    loop_running_ = false;
    shutting_down_ = true;
  }
  for (guint& source : signal_sources) {
    g_clear_handle_id(&source, g_source_remove);
  }
  // The trays go with the loop, whoever still holds their handles.
  for (const auto& tray : std::exchange(trays_, {})) {
    if (auto open = tray.lock()) {
      open->close();
    }
  }
  // The windows die with the application; the web context and its schemes stay with the
  // process.
  std::vector<std::shared_ptr<WindowImpl>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows = windows_;
  }
  for (const auto& window : windows) {
    if (GtkWindow* native = window->native()) {
      gtk_widget_destroy(GTK_WIDGET(native));
    }
  }
  stop_serving();
  if (instance_) {
    instance_->release();
  }
  std::lock_guard lock(exit_mutex_);
  return exit_status_.value_or(0);
}

}  // namespace vellan::gtk
