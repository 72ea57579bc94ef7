#pragma once
// Runs the GTK backend for one test: built-in pages, a command handler that records what pages
// report, a local HTTP server for pages of other origins, and a time limit.

#include <glib.h>
#include <libsoup/soup.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vellan/builder.hpp"
#include "vellan/gtk/run.hpp"

namespace vellan::testing {

// Pages of the local asset origin, by path without the leading "/".
using Pages = std::map<std::string, std::string, std::less<>>;

inline LocalAssets local_assets(Pages pages, std::string policy) {
  auto shared = std::make_shared<Pages>(std::move(pages));
  return LocalAssets{[shared](std::string_view path) -> std::optional<std::string> {
                       const auto it = shared->find(path);
                       return it == shared->end() ? std::nullopt : std::optional(it->second);
                     },
                     [](std::string_view) { return std::vector<CspHashSource>{}; },
                     std::move(policy)};
}

// An HTTP server on 127.0.0.1 serving fixed pages, driven by the main loop.
class PageServer {
 public:
  explicit PageServer(Pages pages) : pages_(std::move(pages)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &PageServer::serve, this, nullptr);
    GError* error = nullptr;
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (error != nullptr) {
      g_error_free(error);
    }
  }
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  [[nodiscard]] int port() const { return port_; }

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    std::string key = path;
    if (key.starts_with("/")) {
      key.erase(0, 1);
    }
    const auto it = self->pages_.find(key);
    if (it == self->pages_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, it->second.data(),
                                     it->second.size());
  }

  Pages pages_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// What pages reported through the "report" command, in order.
struct Reports {
  std::mutex mutex;
  std::vector<nlohmann::json> items;
  std::vector<std::string> commands;

  void add(const std::string& command, nlohmann::json payload) {
    std::lock_guard lock(mutex);
    commands.push_back(command);
    if (command == "report") {
      items.push_back(std::move(payload));
    }
  }
};

// Handles "report" (recorded, resolved with null) and "done" (ends the loop with 0); every
// other name goes to `next`.
inline CommandHandler reporting_handler(const std::shared_ptr<Reports>& reports,
                                        const CommandHandler& next = nullptr) {
  return [reports, next](Invoke invoke) {
    reports->add(invoke.command(), invoke.payload());
    if (invoke.command() == "report") {
      return invoke.resolver().resolve("null");
    }
    if (invoke.command() == "done") {
      invoke.resolver().resolve("null");
      invoke.app().exit(0);
      return true;
    }
    return next ? next(std::move(invoke)) : false;
  };
}

inline CommandGrant local_grant() {
  return CommandGrant{LocalContext{}, {"main"}, {}};
}

inline CommandGrant remote_grant(const std::string& prefix) {
  return CommandGrant{
      RemoteOriginPattern{prefix + "*",
                          [prefix](std::string_view url) { return url.starts_with(prefix); }},
      {"main"},
      {}};
}

// Runs the application until it exits (a page saying "done": 0), however long a loaded machine
// takes; an application that never exits holds the test binary until its CTest time-out, whose
// output names the test that was running.
inline int run_app(AppSpec registration) {
  std::string name = "vellan_gtk_test";
  std::array<char*, 2> argv = {name.data(), nullptr};
  return gtk::run(std::move(registration), 1, argv.data());
}

}  // namespace vellan::testing
