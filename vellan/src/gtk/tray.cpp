// The tray item: a StatusNotifierItem through libayatana-appindicator3.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "backend.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"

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

class TrayImpl final : public Tray {
 public:
  ~TrayImpl() override {
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    if (!icon_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(icon_dir, ignored);
    }
  }

  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::filesystem::path icon_dir;
};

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
  if (auto bus = check_session_bus(); !bus) {
    return std::unexpected(bus.error());
  }
  const auto& icon = config.icon;
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() !=
          static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return std::unexpected(std::string("tray icon: bad RGBA image"));
  }
  auto tray = std::make_shared<TrayImpl>();
  GError* error = nullptr;
  GCharPtr dir(g_dir_make_tmp("vellan-tray-XXXXXX", &error));
  if (!dir) {
    std::string text = error != nullptr ? error->message : "no temporary directory";
    g_clear_error(&error);
    return std::unexpected("tray icon: " + text);
  }
  tray->icon_dir = dir.get();
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                        8, icon.width, icon.height, icon.width * 4,
                                                        nullptr, nullptr));
  const auto file = tray->icon_dir / "tray-icon.png";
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

  const std::string id =
      registration_.identifier.empty() ? std::string("vellan") : registration_.identifier;
  tray->indicator = app_indicator_new_with_path(
      id.c_str(), "tray-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray->icon_dir.c_str());
  app_indicator_set_title(tray->indicator, config.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

}  // namespace vellan::gtk
