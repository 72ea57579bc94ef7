// A web view's first load starts its web process; with the sandbox on, that blocks the main
// loop while the sandbox's D-Bus proxy comes up (about 0.1 s). Started after the window's first
// frame, the wait no longer holds the window back: it appears at once in its background colour,
// which the program sets to the page's own before that frame is drawn.

#include <gdk/gdk.h>

#include <memory>
#include <string>
#include <utility>

#include "backend.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"

namespace vellan::gtk {
namespace {

// Should no frame come (a window hidden again at once, a window manager that holds the map),
// the page loads anyway after this long.
constexpr guint kNoFrameFallbackMs = 1000;

struct FirstLoad {
  std::weak_ptr<WebViewImpl> webview;
  GObjectPtr<GdkFrameClock> clock;
  GObjectPtr<GdkWindow> window;
  gulong after_paint = 0;
  guint fallback = 0;
};

// Leaves the frame behind before loading: the load is started from an idle call of its own.
void begin(FirstLoad* pending) {
  if (pending->after_paint != 0) {
    g_signal_handler_disconnect(pending->clock.get(), pending->after_paint);
    pending->after_paint = 0;
  }
  if (pending->fallback != 0) {
    g_source_remove(pending->fallback);
    pending->fallback = 0;
  }
  g_idle_add(
      [](gpointer data) -> gboolean {
        guarded([data] {
          const std::unique_ptr<FirstLoad> owned(static_cast<FirstLoad*>(data));
          if (auto webview = owned->webview.lock()) {
            webview->start_deferred_load();
          }
        });
        return G_SOURCE_REMOVE;
      },
      pending);
}

void after_paint(GdkFrameClock* /*clock*/, gpointer data) {
  guarded([data] {
    auto* pending = static_cast<FirstLoad*>(data);
    // A frame may pass before the display server has mapped the window; nothing was drawn.
    if ((gdk_window_get_state(pending->window.get()) & GDK_WINDOW_STATE_WITHDRAWN) != 0) {
      return;
    }
    // The frame's drawing goes to the display server before the main loop blocks.
    gdk_display_flush(gdk_window_get_display(pending->window.get()));
    begin(pending);
  });
}

gboolean no_frame(gpointer data) {
  guarded([data] {
    auto* pending = static_cast<FirstLoad*>(data);
    pending->fallback = 0;  // this source ends by returning G_SOURCE_REMOVE
    begin(pending);
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void show_then_load(GtkWidget* window, const std::shared_ptr<WebViewImpl>& webview,
                    std::string url) {
  webview->defer_load(std::move(url));
  gtk_widget_show_all(window);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  GdkWindow* native = gtk_widget_get_window(window);
  if (clock == nullptr || native == nullptr) {
    webview->start_deferred_load();
    return;
  }
  // The map request goes out now, not when whatever else the caller does on this turn of the
  // loop (the rest of the program's setup) is done.
  gdk_display_flush(gdk_window_get_display(native));
  auto* pending = new FirstLoad{webview, ref_object(clock), ref_object(native), 0, 0};
  pending->after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), pending);
  pending->fallback = g_timeout_add(kNoFrameFallbackMs, no_frame, pending);
}

}  // namespace vellan::gtk
