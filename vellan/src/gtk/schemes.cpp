// The two custom schemes: "vellan" serves the built-in files, "ipc" carries invokes from pages.

#include <libsoup/soup.h>

#include <array>
#include <atomic>
#include <platform/json.hpp>
#include <utility>

#include "assets.hpp"
#include "backend.hpp"
#include "dispatch.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "url_parts.hpp"

namespace vellan::gtk {
namespace {

constexpr gsize kMaxInvokeBody = 4 << 20;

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

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (in == nullptr) {
    return body;
  }
  std::array<char, 8192> buffer{};
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer.data(), buffer.size(), nullptr, nullptr);
    if (n < 0) {
      g_object_unref(in);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    body.append(buffer.data(), static_cast<std::size_t>(n));
    if (body.size() > kMaxInvokeBody) {
      g_object_unref(in);
      return std::nullopt;
    }
  }
  g_object_unref(in);
  return body;
}

std::string command_of(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string raw = path != nullptr ? path : "";
  if (raw.starts_with("/")) {
    raw.erase(0, 1);
  }
  GCharPtr decoded(g_uri_unescape_string(raw.c_str(), nullptr));
  return decoded ? decoded.get() : "";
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

void GtkApp::handle_ipc_request(WebKitURISchemeRequest* request) {
  // Nothing of the call runs before its Origin is known to be that of the calling web view's
  // top-level document: frames of other origins share the web view and its URL.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_header != nullptr ? origin_header : "";
  std::vector<std::pair<std::string, std::string>> cors;
  if (!origin.empty()) {
    cors.emplace_back("Access-Control-Allow-Origin", origin);
  }
  auto refuse = [&](unsigned status, const std::string& text) {
    finish(request, status, "text/plain; charset=utf-8", text, cors);
  };

  auto webview = webview_for(webkit_uri_scheme_request_get_web_view(request));
  if (!webview) {
    return refuse(403, "invoke from an unknown web view");
  }
  if (origin.empty()) {
    return refuse(403, "invoke without an Origin");
  }
  const auto url = webview->current_url();
  const auto top_origin = url ? serialized_origin(*url) : std::nullopt;
  if (!top_origin || *top_origin != origin) {
    return refuse(403, "invoke from a frame of another origin");
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    return refuse(405, "invoke must be a POST");
  }
  const auto body = read_body(request);
  if (!body) {
    return refuse(400, "invoke body unreadable or too large");
  }
  // Strict: a payload with a member given twice is ambiguous (which "nonce" was signed?), and a
  // lenient parse would silently keep one of them.
  const auto strict = platform::json::parse_strict(body->empty() ? std::string_view("{}") : *body);
  if (!strict) {
    return refuse(400, "invoke payload is not valid JSON");
  }
  nlohmann::json payload(*strict);

  auto pending = ref_object(request);
  auto sink = [request = std::shared_ptr<WebKitURISchemeRequest>(
                   pending.release(), [](WebKitURISchemeRequest* r) { g_object_unref(r); }),
               cors](Answer answer) {
    auto respond = [request, cors, answer = std::move(answer)] {
      switch (answer.kind) {
        case Answer::Kind::resolved:
          finish(request.get(), 200, "application/json", answer.text, cors);
          break;
        case Answer::Kind::rejected:
          finish(request.get(), 400, "text/plain; charset=utf-8", answer.text, cors);
          break;
        case Answer::Kind::dropped:
          finish(request.get(), 500, "text/plain; charset=utf-8",
                 "the command ended without an answer", cors);
          break;
      }
    };
    if (on_main_thread()) {
      respond();
    } else {
      post_to_main(std::move(respond));
    }
  };
  deliver_invoke(shared_from_this(), &registration_.access_table, registration_.command_handler,
                 std::move(webview), command_of(request), std::move(payload), std::move(sink));
}

namespace {

// The web context and its schemes are process-wide; the app that runs the loop serves them.
std::atomic<GtkApp*> serving_app{nullptr};

template <void (GtkApp::*Handle)(WebKitURISchemeRequest*)>
void dispatch_scheme(WebKitURISchemeRequest* request, gpointer) {
  if (GtkApp* app = serving_app.load()) {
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
    WebKitWebContext* shared = webkit_web_context_get_default();
    webkit_web_context_set_sandbox_enabled(shared, TRUE);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shared);
    for (const char* scheme : {"vellan", "ipc"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(
        shared, "vellan", dispatch_scheme<&GtkApp::handle_asset_request>, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(
        shared, "ipc", dispatch_scheme<&GtkApp::handle_ipc_request>, nullptr, nullptr);
    return shared;
  }();
  context_ = context;
  serving_app = this;
}

void GtkApp::stop_serving() {
  GtkApp* self = this;
  serving_app.compare_exchange_strong(self, nullptr);
}

}  // namespace vellan::gtk
