/*
 * Turns the policy's decision into an action. Each handler parses the URL text, classifies it and,
 * where something must be opened, spawns a runtime task, so the main thread does not wait for the
 * opener. The application arrives as a weak pointer; a task holds the locked shared pointer, which
 * keeps the application alive until the task is done. Text that does not parse is refused without
 * a task.
 */
#include "window/navigation_handlers.hpp"

#include <platform/url.hpp>
#include <vector>
#include <vellan/runtime.hpp>

#include "bridge/embedded_origins.hpp"
#include "bridge/open_external.hpp"
#include "bridge/pipeline.hpp"
#include "window/navigation.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

// Errors of the tasks below are dropped: the navigation or window request is already refused
// and the page has nobody to hear about it.

void open_navigation_externally(const std::shared_ptr<vellan::App>& app, const std::string& url) {
  (void)app->opener().open_url(url);
}

// The main window is looked up when the task runs, not when the request came in; if it is gone by
// then, nothing happens.
void navigate_main_window(const std::shared_ptr<vellan::App>& app, const platform::url::Url& url) {
  if (const auto main = find_main_window(*app)) {
    (void)main->webview->navigate(platform::url::href(url));
  }
}

void open_new_window_externally(const std::shared_ptr<vellan::App>& app,
                                const platform::url::Url& url) {
  (void)app->opener().open_url(platform::url::href(url));
}

}  // namespace

bool handle_navigation(const std::weak_ptr<vellan::App>& app,
                       const EmbeddedOrigins& embedded_origins, const std::string& url) {
  const auto parsed = platform::url::parse(url);
  if (!parsed) {
    return false;
  }
  const std::vector<OriginPattern> declared = embedded_origin_list(embedded_origins);
  switch (classify_navigation(*parsed, declared)) {
    case NavigationDecision::Allow:
      return true;
    case NavigationDecision::OpenExternally:
      // With the application already gone nothing is opened, but the navigation is still
      // cancelled.
      if (auto handle = app.lock()) {
        // The task gets the parsed URL written out again, not the text the page supplied.
        vellan::runtime().spawn([handle = std::move(handle), text = platform::url::href(*parsed)] {
          open_navigation_externally(handle, text);
        });
      }
      return false;
    case NavigationDecision::Block:
      return false;
  }
  // Reached only by a value outside the three enumerators; it refuses as well.
  return false;
}

void handle_new_window(const std::weak_ptr<vellan::App>& app, const std::string& url) {
  const auto parsed = platform::url::parse(url);
  if (!parsed) {
    return;
  }
  auto handle = app.lock();
  if (!handle) {
    return;
  }
  // With an empty list, a page that only a declared pattern would allow falls to the https rule
  // and comes back as OpenExternally.
  switch (classify_navigation(*parsed, {})) {
    case NavigationDecision::Allow:
      // Allow also covers local assets, challenge pages, blank documents and app blobs; as new
      // windows these are dropped.
      if (is_trusted_app_origin(*parsed)) {
        vellan::runtime().spawn([handle = std::move(handle), target = *parsed] {
          navigate_main_window(handle, target);
        });
      }
      return;
    case NavigationDecision::OpenExternally:
      // The policy's answer is not enough here: is_external_url must agree before the URL goes to
      // the system.
      if (is_external_url(*parsed)) {
        vellan::runtime().spawn([handle = std::move(handle), target = *parsed] {
          open_new_window_externally(handle, target);
        });
      }
      return;
    case NavigationDecision::Block:
      return;
  }
}

}  // namespace pelliward
