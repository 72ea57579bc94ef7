/*
 * Carries out operations on a WebKit view for callers on whichever thread they are. Navigation,
 * scripts and colour go through `on_main`, which runs them at once on the main thread and queues
 * them from elsewhere. The URL, the window link and the alive flag are instead read under
 * `mutex_`, so those queries need no trip to the main loop. Once `detach` has run, new calls get
 * an error and queued ones do nothing.
 */
#include <fmt/core.h>

#include <utility>

#include "backend.hpp"
#include "main_thread.hpp"

namespace vellan::gtk {

UserScriptPtr make_user_script(const InitScript& script) {
  return UserScriptPtr(
      webkit_user_script_new(script.source.c_str(),
                             script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                    : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

// Off the main thread, success means only that the call was queued. The queue holds a weak
// reference, so it does not keep the view alive, and `view_` is checked again because a detach may
// come first.
template <class F>
std::expected<void, std::string> WebViewImpl::on_main(F fn) {
  if (on_main_thread()) {
    if (view_ == nullptr) {
      return std::unexpected(std::string("the web view is gone"));
    }
    fn(view_);
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    if (!alive_) {
      return std::unexpected(std::string("the web view is gone"));
    }
  }
  post_to_main([self = weak_from_this(), fn = std::move(fn)]() mutable {
    if (auto view = self.lock(); view && view->view_ != nullptr) {
      fn(view->view_);
    }
  });
  return {};
}

std::shared_ptr<Window> WebViewImpl::window() const {
  std::lock_guard lock(mutex_);
  return window_.lock();
}

std::expected<std::string, std::string> WebViewImpl::current_url() const {
  std::lock_guard lock(mutex_);
  if (!alive_) {
    return std::unexpected(std::string("the web view is gone"));
  }
  if (!url_) {
    return std::unexpected(std::string("the web view has no document yet"));
  }
  return *url_;
}

std::expected<void, std::string> WebViewImpl::navigate(std::string url) {
  return on_main(
      [url = std::move(url)](WebKitWebView* view) { webkit_web_view_load_uri(view, url.c_str()); });
}

std::expected<void, std::string> WebViewImpl::evaluate_script(std::string script) {
  return on_main([script = std::move(script)](WebKitWebView* view) {
    // The length is passed along, so the script may contain NUL characters. With no callback
    // given, a script's result or error goes unreported.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::expected<void, std::string> WebViewImpl::set_background_color(Rgba color) {
  return on_main([color](WebKitWebView* view) {
    // Dividing by 255.0 maps 255 to 1.0 and 51 to 0.2.
    const GdkRGBA rgba{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  });
}

std::expected<void, std::string> WebViewImpl::replace_init_script(std::size_t index,
                                                                  InitScript script) {
  if (index >= script_count_) {
    return std::unexpected(fmt::format("the web view has no init script {}", index));
  }
  // The engine runs a page's scripts in the order they were added, so the replaced one and all
  // after it are taken out and added again. `this` is alive whenever `on_main` runs the call.
  return on_main([this, index, script = std::move(script)](WebKitWebView* view) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // With three scripts and index 1, scripts 1 and 2 are taken out and added again, while 0 stays
    // in place.
    for (std::size_t i = index; i < scripts_.size(); ++i) {
      webkit_user_content_manager_remove_script(manager, scripts_[i].get());
    }
    scripts_[index] = make_user_script(script);
    for (std::size_t i = index; i < scripts_.size(); ++i) {
      webkit_user_content_manager_add_script(manager, scripts_[i].get());
    }
  });
}

void WebViewImpl::attach(std::weak_ptr<WindowImpl> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

void WebViewImpl::set_url(const char* uri) {
  std::lock_guard lock(mutex_);
  // A null or empty address means no document, which `current_url` reports as an error.
  if (uri != nullptr && uri[0] != '\0') {
    url_ = uri;
  } else {
    url_.reset();
  }
}

void WebViewImpl::detach() {
  std::lock_guard lock(mutex_);
  alive_ = false;
  view_ = nullptr;
  window_.reset();
}

}  // namespace vellan::gtk
