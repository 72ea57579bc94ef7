// The bare WebKitGTK window that the program's start-up is measured against: the same bootstrap
// files over the same "vellan" scheme (registered secure and CORS-enabled), the web-process
// sandbox on, the same window size and page colour, and nothing else: no injected scripts, no
// IPC, no tray, no single instance. The window is shown, then the page is loaded.
// Usage: startup_reference DIST_DIRECTORY

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  const GdkRGBA page{247 / 255.0, 248 / 255.0, 251 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &page);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "vellan://localhost/index.html");
  gtk_main();
  return 0;
}
