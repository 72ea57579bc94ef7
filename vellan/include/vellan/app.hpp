#pragma once
// The running application as the program sees it: managed state, windows and web views by label,
// events to pages and native listeners, the external opener, the main loop, exit and restart.
// One backend (GTK/WebKitGTK, or the headless twin in tests) implements it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vellan/dialog.hpp"
#include "vellan/notification.hpp"
#include "vellan/opener.hpp"
#include "vellan/state.hpp"
#include "vellan/tray.hpp"
#include "vellan/updater.hpp"
#include "vellan/webview.hpp"
#include "vellan/window_config.hpp"

namespace vellan {

// Event payloads keep their members in the order they were built: pages see them that way.
using EventPayload = nlohmann::ordered_json;
using EventHandler = std::function<void(const EventPayload& payload)>;
using ListenerId = std::uint64_t;

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Managed state (any thread).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return states_.manage<T>(std::move(state));
  }
  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> state() const {
    return states_.get<T>();
  }
  [[nodiscard]] const StateRegistry& states() const noexcept { return states_; }

  // Lookup by label (any thread); null when there is none.
  [[nodiscard]] virtual std::shared_ptr<Window> find_window(std::string_view label) const = 0;
  [[nodiscard]] virtual std::shared_ptr<WebView> find_webview(std::string_view label) const = 0;

  // Sends `event` to the pages that may hear it and then calls the native listeners of `event`
  // on the calling thread. A page hears it (a DOM CustomEvent named `event` on `window` of its
  // web view's top document, `detail` = payload) only where the access table's `events` grant
  // `event` to its window, web view and URL; an event granted to no page reaches no page.
  // Fails when `event` is no event name (letters, digits, "-", "/", ":", "_"; nothing is
  // emitted then) or a page that may hear it cannot be reached (the native listeners still
  // run). Any thread.
  [[nodiscard]] std::expected<void, std::string> emit(std::string_view event,
                                                      const EventPayload& payload);

  // Native listener of `event`; called on the thread that emits. Any thread.
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);

  // The desktop's default-handler opener.
  [[nodiscard]] virtual Opener& opener() = 0;

  // Runs `fn` on the main thread, soon (never inline). Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // Ends the event loop and the process with `status`. Any thread.
  virtual void exit(int status) = 0;

  // Starts a new process of the installed program with the launch's arguments, then ends this
  // one. When the new process cannot be started this one keeps running and the error says why.
  // Any thread.
  [[nodiscard]] virtual std::expected<void, std::string> restart() = 0;

  // Builds a window holding one web view, both labelled `config.label`. Main thread.
  [[nodiscard]] virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      WindowConfig config) = 0;

  // The deep links the process was launched with; nullopt when the deep-link facility is not
  // registered.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<std::string>>, std::string>
  launch_deep_links() const = 0;

  // The per-application data directory ($XDG_DATA_HOME/<identifier>, by default
  // ~/.local/share/<identifier>); fails when no home directory can be found. Not created.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> data_dir() const = 0;

  // Builds the tray item; fails when no tray host can show it. Main thread.
  [[nodiscard]] virtual std::expected<std::shared_ptr<Tray>, std::string> create_tray(
      TrayConfig config) = 0;

  // Shows `dialog` from the main thread and returns at once; `on_answer` runs once on a thread
  // of the dialog facility. Any thread.
  virtual void show_message_dialog(MessageDialog dialog, DialogCallback on_answer) = 0;

  // Registers the updater facility (main thread, during setup); also enables the page-side
  // "plugin:updater|check" and "plugin:updater|download_and_install" commands.
  [[nodiscard]] virtual std::expected<void, std::string> register_updater(
      UpdaterSettings settings) = 0;
  // A new updater from the registered settings; an error when none is registered. Any thread.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Updater>, std::string> build_updater() = 0;

  // Builds (does not post) a notification; fails when no notification service is reachable.
  [[nodiscard]] virtual std::expected<std::unique_ptr<PreparedNotification>, std::string>
  build_notification(const NotificationSpec& spec) = 0;

 protected:
  App() = default;

  // Delivers `event` to the pages that may hear it; called by `emit` on the emitting thread.
  [[nodiscard]] virtual std::expected<void, std::string> emit_to_pages(
      std::string_view event, const EventPayload& payload) = 0;

 private:
  StateRegistry states_;
  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
};

// $XDG_DATA_HOME/<identifier> (an absolute XDG_DATA_HOME only), else
// $HOME/.local/share/<identifier>.
[[nodiscard]] std::expected<std::filesystem::path, std::string> xdg_data_dir(
    std::string_view identifier);

// The script that dispatches `event` with `payload` on a page's window. Payload text is
// ASCII-only JSON, which is also a valid script expression.
[[nodiscard]] std::string event_dispatch_script(std::string_view event,
                                                const EventPayload& payload);

}  // namespace vellan
