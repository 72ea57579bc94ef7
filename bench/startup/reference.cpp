// The bare WebKitGTK window that the program's start-up is measured against: the same bootstrap
// files over the same "vellan" scheme (registered secure and CORS-enabled), the web-process
// sandbox on, the same window size and page colour, and nothing else: no IPC, no tray, no single
// instance. The window is shown, then the page is loaded.
//
// So that the page does the same work as under the program, where the production host is held
// unanswered, one document-start script stands in for the shell's page-side object: the launch
// time (1.5 s) comes back from get_runtime_info, and navigate_to_app starts the same navigation
// to the production host as the program's (which, held, never completes) and answers null. The
// page therefore runs its loading dots and its launch phases as it does in the program, with
// the same load pending, instead of going straight to its error state (which stops the
// animation).
// Usage: startup_reference DIST_DIRECTORY

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct File {
  std::string bytes;
  const char* mime;
};

// Every file under `root`, read once before the window opens, by path without the leading "/".
std::map<std::string, File> read_files(const std::filesystem::path& root) {
  std::map<std::string, File> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    const std::string extension = entry.path().extension().string();
    const char* mime = extension == ".html"  ? "text/html"
                       : extension == ".js"  ? "text/javascript"
                       : extension == ".css" ? "text/css"
                                             : "application/octet-stream";
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[std::filesystem::relative(entry.path(), root).generic_string()] = {bytes.str(), mime};
  }
  return files;
}

constexpr const char* kShellStandIn = R"JS((function () {
  var appUrl = 'https://app.pelliward.com/';
  var info = {platform: 'linux', appVersion: '0.0.0', bridgeVersion: 2,
    appUrl: appUrl, authCallbackUrl: 'pelliward://auth/callback', debug: false,
    launchRemainingMs: 1500, updaterEnabled: true, iosAppOnMac: false};
  window.__VELLAN_IPC__ = {invoke: function (command) {
    if (command === 'get_runtime_info') {
      return Promise.resolve(info);
    }
    if (command === 'navigate_to_app') {
      window.location.assign(appUrl);
      return Promise.resolve(null);
    }
    return new Promise(function () {});
  }};
})();)JS";

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = *static_cast<const std::map<std::string, File>*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with("/")) {
    path.erase(0, 1);
  }
  const auto it = files.find(path.empty() ? "index.html" : path);
  if (it == files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      it->second.bytes.data(), static_cast<gssize>(it->second.bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.bytes.size()),
                                   it->second.mime);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: startup_reference DIST_DIRECTORY\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  static const std::map<std::string, File> files = read_files(argv[1]);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vellan");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vellan");
  webkit_web_context_register_uri_scheme(context, "vellan", serve,
                                         const_cast<std::map<std::string, File>*>(&files), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Reference");
  // The program's size rule: 1280 x 820 where it fits, else the monitor's work area; centred.
  // Both then render the same area on the same screen.
  int width = 1280;
  int height = 820;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    width = std::min(width, area.width);
    height = std::min(height, area.height);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  WebKitUserScript* stand_in =
      webkit_user_script_new(kShellStandIn, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, stand_in);
  webkit_user_script_unref(stand_in);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  const GdkRGBA page{247 / 255.0, 248 / 255.0, 251 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &page);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "vellan://localhost/index.html");
  gtk_main();
  return 0;
}
