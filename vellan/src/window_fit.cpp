/*
 * Fits a window into the usable screen area by solving each axis on its own with the same
 * arithmetic.
 */
#include "window_fit.hpp"

#include <algorithm>

namespace vellan {
namespace {

// Contents length along one axis, and the frame's offset into the area.
struct Span {
  int length;
  int offset;
};

Span fit_span(int wanted, int minimum, int available, int frame) {
  if (available <= 0) {
    return {std::max(wanted, minimum), 0};
  }
  // With 800 available and a frame of 10, a wanted 600 stays 600 at offset 95; with 300 available
  // and a minimum of 400, the length is 400 and the offset 0.
  const int length = std::max(minimum, std::min(wanted, available - frame));
  return {length, std::max(0, (available - (length + frame)) / 2)};
}

}  // namespace

WindowPlacement fit_window(WindowSize wanted, WindowSize minimum, ScreenArea area,
                           FrameExtents frame) {
  const Span across = fit_span(wanted.width, minimum.width, area.width, frame.left + frame.right);
  const Span down = fit_span(wanted.height, minimum.height, area.height, frame.top + frame.bottom);
  return {area.x + across.offset, area.y + down.offset, {across.length, down.length}};
}

}  // namespace vellan
