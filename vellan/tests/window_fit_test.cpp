// Where a window of 1280 x 820 (at least 320 x 480) goes on screens, with and without a frame.
#include "window_fit.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace vellan {
namespace {

TEST(WindowFit, TheWholeFrameLiesInTheAreaAndTheWindowIsAsLargeAsAllowed) {
  constexpr WindowSize wanted{1280, 820};
  constexpr WindowSize minimum{320, 480};
  constexpr FrameExtents none{};
  // The order is left, right, top, bottom, so this frame adds 10 to the width and 34 to the
  // height.
  constexpr FrameExtents xfwm4{5, 5, 29, 5};
  struct Case {
    const char* name;
    ScreenArea area;
    FrameExtents frame;
    int x, y, width, height;
  };
  // The framed window is centred in the area: with room to spare, x is (1920 - 1290) / 2 = 315 and
  // y is (1080 - 854) / 2 = 113. When too low, the height becomes 768 - 34 = 734. The area's
  // origin is added, so the second monitor gives 1920 + 38 = 1958. The minimum wins over a smaller
  // area, with the window at the area's origin, and an area of zero size leaves the wanted size
  // unchanged.
  const Case cases[] = {
      {"room to spare", {0, 0, 1920, 1080}, xfwm4, 315, 113, 1280, 820},
      {"exactly room", {0, 0, 1290, 854}, xfwm4, 0, 0, 1280, 820},
      {"no frame, too low", {0, 0, 1366, 768}, none, 43, 0, 1280, 768},
      {"frame, too low", {0, 0, 1366, 768}, xfwm4, 38, 0, 1280, 734},
      {"panel at the bottom", {0, 0, 1366, 740}, xfwm4, 38, 0, 1280, 706},
      {"panel on top", {0, 32, 1366, 736}, xfwm4, 38, 32, 1280, 702},
      {"typical frame assumed", {0, 0, 1366, 768}, kTypicalFrame, 38, 0, 1280, 726},
      {"second monitor", {1920, 0, 1366, 768}, xfwm4, 1958, 0, 1280, 734},
      {"narrow", {0, 0, 1024, 1080}, xfwm4, 0, 113, 1014, 820},
      {"below the minimum", {0, 0, 300, 400}, xfwm4, 0, 0, 320, 480},
      {"unknown area", {0, 0, 0, 0}, xfwm4, 0, 0, 1280, 820},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = fit_window(wanted, minimum, c.area, c.frame);
    EXPECT_EQ(std::tuple(placed.x, placed.y, placed.size.width, placed.size.height),
              std::tuple(c.x, c.y, c.width, c.height));
  }
}

}  // namespace
}  // namespace vellan
