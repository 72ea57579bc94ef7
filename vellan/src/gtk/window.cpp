#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <utility>

#include "backend.hpp"
#include "main_thread.hpp"

namespace vellan::gtk {

template <class F>
std::expected<void, std::string> WindowImpl::on_main(F fn) {
  if (on_main_thread()) {
    if (window_ == nullptr) {
      return std::unexpected(std::string("the window is gone"));
    }
    fn(window_);
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    if (!alive_) {
      return std::unexpected(std::string("the window is gone"));
    }
  }
  post_to_main([self = weak_from_this(), fn = std::move(fn)]() mutable {
    if (auto win = self.lock(); win && win->window_ != nullptr) {
      fn(win->window_);
    }
  });
  return {};
}

std::shared_ptr<WebView> WindowImpl::webview() const {
  return webview_impl();
}

std::shared_ptr<WebViewImpl> WindowImpl::webview_impl() const {
  std::lock_guard lock(mutex_);
  return alive_ ? webview_ : nullptr;
}

std::expected<void, std::string> WindowImpl::show() {
  return on_main([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); });
}

std::expected<void, std::string> WindowImpl::hide() {
  return on_main([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

std::expected<void, std::string> WindowImpl::unminimize() {
  return on_main([](GtkWindow* w) { gtk_window_deiconify(w); });
}

std::expected<void, std::string> WindowImpl::set_focus() {
  return on_main([](GtkWindow* w) { gtk_window_present(w); });
}

std::expected<void, std::string> WindowImpl::set_background_color(Rgba color) {
  return on_main([color](GtkWindow* w) {
    const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}",
                                        color.r, color.g, color.b, color.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w)),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  });
}

// GTK 3 has no per-window appearance: the preference is the application's, shared by all
// windows.
std::expected<void, std::string> WindowImpl::set_theme(std::optional<Theme> theme) {
  {
    std::lock_guard lock(mutex_);
    forced_theme_ = theme;
  }
  return on_main([theme](GtkWindow*) {
    if (theme) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   *theme == Theme::dark ? TRUE : FALSE, nullptr);
    } else {
      gtk_settings_reset_property(gtk_settings_get_default(), "gtk-application-prefer-dark-theme");
    }
  });
}

std::expected<Theme, std::string> WindowImpl::theme() const {
  {
    std::lock_guard lock(mutex_);
    if (!alive_) {
      return std::unexpected(std::string("the window is gone"));
    }
    if (forced_theme_) {
      return *forced_theme_;
    }
  }
  if (!on_main_thread()) {
    // GTK's settings belong to the main thread; ask there, without waiting forever on a loop
    // that may itself be waiting for the caller.
    auto answer = std::make_shared<std::promise<std::expected<Theme, std::string>>>();
    auto result = answer->get_future();
    post_to_main([self = weak_from_this(), answer] {
      auto win = self.lock();
      answer->set_value(win ? win->theme() : std::unexpected(std::string("the window is gone")));
    });
    if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      return std::unexpected(std::string("the main loop did not answer"));
    }
    return result.get();
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) {
    return std::unexpected(std::string("no display settings"));
  }
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  std::string name = theme_name != nullptr ? theme_name : "";
  g_free(theme_name);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return (prefer_dark != 0) || name.ends_with("-dark") || name.ends_with(":dark") ? Theme::dark
                                                                                  : Theme::light;
}

namespace {

// The monitor GTK centres a window on: the one under the pointer, else the primary, else the
// first.
GdkMonitor* opening_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat); pointer != nullptr) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) {
    monitor = gdk_display_get_primary_monitor(display);
  }
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

}  // namespace

GdkPixbuf* new_pixbuf(const RgbaImage& image) {
  if (!image.valid()) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void size_to_screen(GtkWindow* window, const WindowConfig& config) {
  const int min_width = config.min_width.value_or(0);
  const int min_height = config.min_height.value_or(0);
  int width = config.width;
  int height = config.height;
  // Without a window manager nothing else shrinks a window that is taller than the screen:
  // whatever lies below its edge is out of reach.
  if (GdkMonitor* monitor = opening_monitor(gtk_widget_get_display(GTK_WIDGET(window)))) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    width = std::max(min_width, std::min(width, area.width));
    height = std::max(min_height, std::min(height, area.height));
  }
  gtk_window_set_default_size(window, width, height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = min_width;
    geometry.min_height = min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

void WindowImpl::detach() {
  std::lock_guard lock(mutex_);
  alive_ = false;
  window_ = nullptr;
}

}  // namespace vellan::gtk
