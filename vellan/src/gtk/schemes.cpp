// The "vellan" scheme, which serves the built-in files, and the web context that carries it.

#include <libsoup/soup.h>

#include <atomic>
#include <utility>

#include "assets.hpp"
#include "backend.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"

namespace vellan::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, unsigned status, const char* content_type,
            const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto size = static_cast<gsize>(body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      g_memdup2(body.data(), size), static_cast<gssize>(size), g_free));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void GtkApp::handle_asset_request(WebKitURISchemeRequest* request) {
  auto served = serve_local_asset(registration_.assets, webkit_uri_scheme_request_get_uri(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, 200, served->content_type.c_str(), served->body, served->headers);
}

namespace {

// The web context and its schemes are process-wide; the app that runs the loop serves them.
std::atomic<GtkApp*> serving{nullptr};

template <void (GtkApp::*Handle)(WebKitURISchemeRequest*)>
void dispatch_scheme(WebKitURISchemeRequest* request, gpointer) {
  if (GtkApp* app = serving.load()) {
    guarded([&] { (app->*Handle)(request); });
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void GtkApp::setup_web_context() {
  static WebKitWebContext* const context = [] {
    // A navigation to another site starts in a web process of its own, and the page it leaves
    // goes on rendering in its own until the new one commits. Without it the engine freezes the
    // leaving page's layers for as long as the load is pending: a built-in page that shows its
    // progress would show none of it while a slow host keeps the load from committing. The
    // context lives as long as the process, like the engine's default one.
    auto* shared = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr));
    webkit_web_context_set_sandbox_enabled(shared, TRUE);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shared);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vellan");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vellan");
    webkit_web_context_register_uri_scheme(
        shared, "vellan", dispatch_scheme<&GtkApp::handle_asset_request>, nullptr, nullptr);
    return shared;
  }();
  context_ = context;
  serving = this;
}

void GtkApp::stop_serving() {
  GtkApp* self = this;
  serving.compare_exchange_strong(self, nullptr);
}

GtkApp* serving_app() {
  return serving.load();
}

}  // namespace vellan::gtk
