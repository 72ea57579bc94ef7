/*
 * Brings the application up inside the shell: stored origins, main window, background colours,
 * deep links, tray and updater, in that order. Each step that returns an error ends the set-up and
 * passes its text to the caller. The handlers registered here outlive the set-up, so they capture
 * weak application handles and shared pointers to state rather than references to locals.
 */
#include "app/setup.hpp"

#include <memory>
#include <utility>
#include <vellan/builder.hpp>
#include <vellan/window_config.hpp>

#include "app/app_state.hpp"
#include "bridge/embedded_origins.hpp"
#include "bridge/stored_origins_file.hpp"
#include "context/page_scripts.hpp"
#include "deep_link/handle.hpp"
#include "window/launch_failure.hpp"
#include "window/navigation_handlers.hpp"
#include "window/tray.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

void load_origins(const vellan::App& app, const AppState& state) {
  // Without a home directory the declared origins live in memory only for this run.
  if (const auto dir = app.data_dir()) {
    load_stored_origins(*state.embedded_origins, *dir);
    // Temporary files of writers killed mid-write; nothing else ever removes them.
    remove_stale_temporaries(*dir, kEmbeddedOriginsFileName);
  }
}

vellan::WindowConfig main_window_config(const std::shared_ptr<vellan::App>& app,
                                        const AppState& state, std::string bridge_script) {
  vellan::WindowConfig config;
  config.label = std::string(kMainLabel);
  config.url = "index.html";
  config.title = "Pelliward";
  // Both slots must exist before they are assigned by index, so the two script indices have to
  // stay below 2.
  config.init_scripts.resize(2);
  config.init_scripts[kBridgeScriptIndex] = {std::move(bridge_script), true};
  // No deadline yet (0: no overlay); navigate_to_app replaces it once the launch clock runs.
  config.init_scripts[kLaunchOverlayScriptIndex] = {
      fill_launch_overlay_template(LAUNCH_OVERLAY_TEMPLATE, 0), true};
  // Weak handles: the window lives inside the application and must not keep it alive.
  const std::weak_ptr<vellan::App> weak = app;
  // The shared pointer to the origin list is captured by value, so the list lives as long as this
  // handler, and origins added later are seen by it.
  config.on_navigation = [weak, embedded = state.embedded_origins](const std::string& url) {
    return handle_navigation(weak, *embedded, url);
  };
  config.on_new_window = [weak](const std::string& url) { handle_new_window(weak, url); };
  config.on_load_failed = keep_bootstrap_on_failed_launch;
  config.width = 1280;
  config.height = 820;
  config.min_width = 320;
  config.min_height = 480;
  return config;
}

std::expected<void, std::string> set_background(vellan::Window& window) {
  const auto theme = window.theme();
  if (!theme) {
    return std::unexpected(theme.error());
  }
  // Any theme other than light gets the dark background.
  const vellan::Rgba color = *theme == vellan::Theme::light ? kLightBackground : kDarkBackground;
  if (auto set = window.set_background_color(color); !set) {
    return set;
  }
  // The window and its web view are painted separately, and both get the same colour.
  const auto webview = window.webview();
  if (!webview) {
    return std::unexpected(std::string("the main window has no web view"));
  }
  return webview->set_background_color(color);
}

// The launch's own links first, then every link a later launch hands over.
std::expected<void, std::string> hook_up_deep_links(vellan::App& app, const AppState& state) {
  // Two layers: an error means the links could not be read and ends the set-up, while an empty
  // optional means there are none to handle.
  const auto launch = app.launch_deep_links();
  if (!launch) {
    return std::unexpected(launch.error());
  }
  if (*launch) {
    std::vector<platform::url::Url> links;
    for (const std::string& text : **launch) {
      // A link that does not parse is skipped, and the others are still handled.
      if (auto link = platform::url::parse(text)) {
        links.push_back(std::move(*link));
      }
    }
    handle_deep_links(app, state, links);
  }
  // A weak handle: the listener lives inside the application.
  const std::weak_ptr<vellan::App> weak = app.shared_from_this();
  // `state` is captured as a copy of its pointers, so the listener works on the same store and
  // pending launch as the rest of the program.
  app.listen(std::string(vellan::kDeepLinkEvent),
             [weak, state](const vellan::EventPayload& payload) {
               if (const auto running = weak.lock()) {
                 on_deep_link_event(*running, state, payload);
               }
             });
  return {};
}

}  // namespace

std::expected<void, std::string> setup_app(vellan::App& app, const AppState& state,
                                           std::string bridge_script,
                                           const ApplicationContext& context,
                                           const DetachedThreadStarter& start_thread) {
  // Origins are loaded before the window exists because its navigation handler consults the same
  // list.
  load_origins(app, state);

  auto window = app.create_window(
      main_window_config(app.shared_from_this(), state, std::move(bridge_script)));
  if (!window) {
    return std::unexpected(window.error());
  }
  if (auto background = set_background(**window); !background) {
    return background;
  }
  // Links are handled only once the main window exists; `deliver_activation`, for one, fails
  // without it.
  if (auto deep_links = hook_up_deep_links(app, state); !deep_links) {
    return deep_links;
  }

  // The tray reports no result here, so set-up goes on to the updater, whose result becomes the
  // result of the whole set-up.
  create_tray(app, context.default_window_icon);
  return setup_updater(app, context.config, start_thread);
}

}  // namespace pelliward
