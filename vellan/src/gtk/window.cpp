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

namespace {

ScreenArea work_area(GdkMonitor* monitor) {
  if (monitor == nullptr) {
    return {};
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

// A window waiting for its window manager to report its frame.
struct Fitting {
  WindowSize wanted;
  WindowSize minimum;
  WindowSize given;  // fitted to a typical frame
  bool done = false;
};

// Once the frame is known: the window fitted to it, where the typical frame was not its size.
// Only the first report counts; the user's own resizing later is left alone.
void fit_to_reported_frame(GtkWidget* widget, Fitting& fitting) {
  GdkWindow* native = gtk_widget_get_window(widget);
  if (fitting.done || native == nullptr) {
    return;
  }
  const auto frame = reported_frame(native);
  if (!frame) {
    return;
  }
  fitting.done = true;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), native);
  const auto placed = fit_window(fitting.wanted, fitting.minimum, work_area(monitor), *frame);
  if (placed.size.width != fitting.given.width || placed.size.height != fitting.given.height) {
    gtk_window_resize(GTK_WINDOW(widget), placed.size.width, placed.size.height);
    gtk_window_move(GTK_WINDOW(widget), placed.x, placed.y);
  }
}

// The window manager sets the frame's size as it takes the window on, before or after it maps it.
gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
  guarded([&] { fit_to_reported_frame(widget, *static_cast<Fitting*>(data)); });
  return FALSE;
}

gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
  if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
    guarded([&] { fit_to_reported_frame(widget, *static_cast<Fitting*>(data)); });
  }
  return FALSE;
}

}  // namespace

void size_to_screen(GtkWindow* window, const WindowConfig& config) {
  const WindowSize wanted{config.width, config.height};
  const WindowSize minimum{config.min_width.value_or(0), config.min_height.value_or(0)};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const FrameSource source = frame_source(display);
  // Without a window manager nothing else shrinks a window that is taller than the screen, and
  // one that frames it does not count its frame either: whatever lies below the work area's
  // edge is out of reach.
  const auto placed = fit_window(wanted, minimum, work_area(opening_monitor(display)),
                                 source == FrameSource::none ? FrameExtents{} : kTypicalFrame);
  gtk_window_set_default_size(window, placed.size.width, placed.size.height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = minimum.width;
    geometry.min_height = minimum.height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // The frame's top-left corner (GTK's default gravity); a Wayland compositor places windows
  // itself.
  gtk_window_move(window, placed.x, placed.y);
  if (source == FrameSource::window_manager) {
    auto* fitting = new Fitting{wanted, minimum, placed.size};
    g_object_set_data_full(G_OBJECT(window), "vellan-fitting", fitting,
                           [](gpointer data) { delete static_cast<Fitting*>(data); });
    gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), fitting);
    g_signal_connect(window, "property-notify-event", G_CALLBACK(on_property), fitting);
  }
}

void WindowImpl::detach() {
  std::lock_guard lock(mutex_);
  alive_ = false;
  window_ = nullptr;
}

}  // namespace vellan::gtk
