// The tray item: a StatusNotifierItem through libayatana-appindicator3. That library and the ones
// it pulls in (dbusmenu, ido, indicator) are loaded, and the item built, once a tray host is on
// the bus, not when the program starts: the first frame needs none of them.

#include <dlfcn.h>
#include <fmt/core.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "backend.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "tray_icon_dir.hpp"

namespace vellan::gtk {
namespace {

// The item is a StatusNotifierItem on the session bus. A host (a panel) that watches for such
// items may start after the program, as at login: appindicator registers the item with it then.
// Without a bus nothing could ever show it, and appindicator's own fallback (an invisible
// GtkStatusIcon) shows nothing either. The session bus is never autolaunched here: that would
// leave a bus daemon behind.
std::expected<void, std::string> check_session_bus() {
  // Read on the main thread; nothing in the process writes the environment.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // NOLINTEND(concurrency-mt-unsafe)
  const bool user_bus =
      runtime_dir != nullptr && std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus");
  if ((address == nullptr || address[0] == '\0') && !user_bus) {
    return std::unexpected(std::string("no D-Bus session bus"));
  }
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    std::string text = error != nullptr ? error->message : "no D-Bus session bus";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

// The functions of the tray library that the tray calls.
struct Indicators {
  decltype(&app_indicator_new_with_path) new_with_path = nullptr;
  decltype(&app_indicator_set_title) set_title = nullptr;
  decltype(&app_indicator_set_menu) set_menu = nullptr;
  decltype(&app_indicator_set_status) set_status = nullptr;
};

template <class Function>
bool find(void* library, const char* name, Function& function) {
  // POSIX lets a data pointer from dlsym stand for a function.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Loaded once, on the main thread, and kept for the rest of the process.
std::expected<Indicators, std::string> load_indicators() {
  void* library = dlopen(VELLAN_TRAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Read right after the failed call, inside the one-time load.
    const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe)
    return std::unexpected(fmt::format("cannot load the tray library: {}",
                                       why != nullptr ? why : VELLAN_TRAY_LIBRARY));
  }
  Indicators found;
  if (!find(library, "app_indicator_new_with_path", found.new_with_path) ||
      !find(library, "app_indicator_set_title", found.set_title) ||
      !find(library, "app_indicator_set_menu", found.set_menu) ||
      !find(library, "app_indicator_set_status", found.set_status)) {
    return std::unexpected(fmt::format("{} lacks a function the tray needs", VELLAN_TRAY_LIBRARY));
  }
  return found;
}

const std::expected<Indicators, std::string>& indicators() {
  static const auto loaded = load_indicators();
  return loaded;
}

// The bus name a tray host owns.
constexpr const char* kTrayHostName = "org.kde.StatusNotifierWatcher";

// Lives on the main thread.
class TrayImpl final : public ClosableTray {
 public:
  ~TrayImpl() override { close(); }

  void close() override {
    if (host_watch != 0) {
      g_bus_unwatch_name(std::exchange(host_watch, 0));
    }
    if (indicator != nullptr) {
      indicators()->set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(std::exchange(indicator, nullptr));
    }
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(std::exchange(menu, nullptr));
    }
    if (icon_dir) {
      icon_dir->remove();
    }
  }

  // Loads the tray library and builds the item; appindicator follows the host from then on
  // (one that goes away and comes back).
  void build_indicator() {
    const auto& functions = indicators();
    if (!functions) {
      // Nobody waits for this answer any more: the caller got its tray long ago.
      g_printerr("tray: %s\n", functions.error().c_str());
      return;
    }
    indicator =
        functions->new_with_path(id.c_str(), "tray-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                 icon_dir->path().c_str());
    functions->set_title(indicator, tooltip.c_str());
    functions->set_menu(indicator, GTK_MENU(menu));
    functions->set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  }

  std::string id;
  std::string tooltip;
  guint host_watch = 0;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::optional<TrayIconDir> icon_dir;
};

void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* tray = static_cast<TrayImpl*>(data);
  // Once is enough; the watch is not needed any more. No callback comes after the unwatch.
  g_bus_unwatch_name(std::exchange(tray->host_watch, 0));
  guarded([&] { tray->build_indicator(); });
}

struct ItemData {
  std::weak_ptr<App> app;
  MenuHandler handler;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item_data = static_cast<ItemData*>(data);
  if (auto app = item_data->app.lock(); app && item_data->handler) {
    guarded([&] { item_data->handler(*app, item_data->id); });
  }
}

}  // namespace

std::expected<std::shared_ptr<Tray>, std::string> GtkApp::create_tray(TrayConfig config) {
  if (!on_main_thread()) {
    return std::unexpected(std::string("trays are built on the main thread"));
  }
  if (auto bus = check_session_bus(); !bus) {
    return std::unexpected(bus.error());
  }
  GObjectPtr<GdkPixbuf> pixbuf(new_pixbuf(config.icon));
  if (!pixbuf) {
    return std::unexpected(std::string("tray icon: bad RGBA image"));
  }
  auto tray = std::make_shared<TrayImpl>();
  auto dir = TrayIconDir::create(g_get_tmp_dir());
  if (!dir) {
    return std::unexpected("tray icon: " + dir.error());
  }
  tray->icon_dir = std::move(*dir);
  const auto file = tray->icon_dir->path() / "tray-icon.png";
  GError* error = nullptr;
  if (gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &error, nullptr) == 0) {
    std::string text = error != nullptr ? error->message : "cannot write the icon";
    g_clear_error(&error);
    return std::unexpected("tray icon: " + text);
  }

  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const auto& item : config.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_item_activate),
        new ItemData{weak_from_this(), config.on_menu, item.id},
        [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    gtk_widget_show(widget);
  }

  tray->id = registration_.identifier.empty() ? std::string("vellan") : registration_.identifier;
  tray->tooltip = std::move(config.tooltip);
  // The watch answers from the loop, at once when a host runs already. The tray owns the watch
  // and ends it before it goes.
  tray->host_watch =
      g_bus_watch_name(G_BUS_TYPE_SESSION, kTrayHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                       on_host_appeared, nullptr, tray.get(), nullptr);
  trays_.push_back(tray);
  return tray;
}

}  // namespace vellan::gtk
