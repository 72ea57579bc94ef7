#pragma once
// Where a new window goes and how large it is, so that the whole of it, the frame the window
// manager draws around it included, lies on the part of the screen windows may use.

namespace vellan {

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The part of a monitor that windows may cover (the work area: without panels and docks).
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a frame adds on each side of a window's contents (title bar on top).
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Assumed where the real frame is not known (yet): about what xfwm4 (5, 5, 29, 5), Openbox,
// Mutter and GTK's own title bar on Wayland (37 px) add.
inline constexpr FrameExtents kTypicalFrame{5, 5, 37, 5};

struct WindowPlacement {
  int x = 0;  // the frame's top-left corner
  int y = 0;
  WindowSize size;  // the contents
};

// The wanted size where it fits with its frame into `area`, else as much as fits, never below
// `minimum`; centred in `area`, or at its top-left where even the minimum does not fit (the title
// bar stays reachable). An empty area (unknown) leaves the wanted size at the area's corner.
[[nodiscard]] WindowPlacement fit_window(WindowSize wanted, WindowSize minimum, ScreenArea area,
                                         FrameExtents frame);

}  // namespace vellan
