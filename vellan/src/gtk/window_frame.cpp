// What the desktop adds around a window: asked of the X11 window manager, assumed elsewhere.
// Apart from the rest of the backend: the X11 headers define names (None, Status, Bool...) that
// nothing else should see.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string_view>

#include "backend.hpp"

namespace vellan::gtk {

FrameSource frame_source(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    GdkScreen* screen = gdk_display_get_default_screen(display);
    if (gdk_x11_screen_supports_net_wm_hint(
            screen, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) != FALSE) {
      return FrameSource::window_manager;
    }
    // A window manager that does not say how large its frame is, or none at all (nothing then
    // frames the window).
    return std::string_view(gdk_x11_screen_get_window_manager_name(screen)) == "unknown"
               ? FrameSource::none
               : FrameSource::assumed;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  // The title bar is GTK's own or the compositor's, and no work area is known: room for one.
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return FrameSource::assumed;
  }
#endif
  return FrameSource::none;
}

std::optional<FrameExtents> reported_frame(GdkWindow* window) {
  GdkAtom type = nullptr;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  // Four CARDINALs: left, right, top, bottom (asked for in bytes of 32-bit items).
  constexpr gulong kRequested = 16;
  if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, kRequested, FALSE, &type,
                       &format, &length, &data) == FALSE) {
    return std::nullopt;
  }
  std::optional<FrameExtents> frame;
  // GDK hands 32-bit items over as C longs, as Xlib does.
  if (format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): as GDK hands them over
    const auto* values = reinterpret_cast<const long*>(data);
    const int scale = gdk_window_get_scale_factor(window);
    const auto scaled = [scale](long value) { return static_cast<int>(value) / scale; };
    frame =
        FrameExtents{scaled(values[0]), scaled(values[1]), scaled(values[2]), scaled(values[3])};
  }
  g_free(data);
  return frame;
}

}  // namespace vellan::gtk
