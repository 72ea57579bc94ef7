#pragma once
// Everything the program registers before the application runs; a backend turns it into a
// running App (vellan/gtk/run.hpp, or the headless twin).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellan/access.hpp"
#include "vellan/app.hpp"
#include "vellan/image.hpp"
#include "vellan/invoke.hpp"
#include "vellan/window_config.hpp"

namespace vellan {

// A content-security-policy hash source ("'sha256-…'") of a served page.
struct CspHashSource {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string source;
};

// The built-in files served on the local asset origin "vellan://localhost".
struct LocalAssets {
  // Decompressed bytes of the file stored under "/" + path, or nothing.
  std::function<std::optional<std::string>(std::string_view path)> get_asset;
  // The hash sources that apply to the page stored under "/" + path.
  std::function<std::vector<CspHashSource>(std::string_view path)> csp_hashes;
  // Policy sent with every HTML file, extended by the hash sources.
  std::string content_security_policy;
};

using SetupHandler = std::function<std::expected<void, std::string>(App& app)>;
// In the running instance, on a worker of the runtime: the arguments and working directory of
// a second launch, which then ends.
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
// Main thread.
using PageLoadHandler = std::function<void(WebView& webview, const PageLoadEvent& event)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

struct AppSpec {
  // Reverse-DNS identifier: names the data directory and keys the single instance.
  std::string identifier;
  // Single-instance facility: registered when set.
  SecondInstanceHandler on_second_instance;
  WindowEventHandler on_window_event;
  // Deep-link facility: URLs of these schemes on the command line are the launch's deep links,
  // and those of second launches are announced with "deep-link://new-url". Empty: not
  // registered.
  std::vector<std::string> deep_link_schemes;
  PageLoadHandler on_page_load;
  CommandHandler command_handler;
  CommandAccessTable access_table;
  LocalAssets assets;
  // Called once on the main thread when the loop is ready; an error stops the program with
  // "Failed to setup app: " + the error.
  SetupHandler setup;
  // Applied to the App before setup runs.
  std::vector<std::function<void(App&)>> managed;
  // The application's icon: every window's (title bars, task lists, window switchers), and the
  // pixels a notification carries where the installed icon file is not found. Empty: none.
  RgbaImage icon{};

  template <class T>
  void manage(std::shared_ptr<T> state) {
    managed.push_back([state = std::move(state)](App& app) { (void)app.manage<T>(state); });
  }
};

// The deep links among `args` (URLs of one of `schemes`, in order).
[[nodiscard]] std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& schemes);

// The event that announces the deep links of a second launch; payload: JSON array of URLs.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

}  // namespace vellan
