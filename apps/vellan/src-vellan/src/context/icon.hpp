#pragma once
// The application icon as compiled in: the default window icon, also shown by the tray.

#include <cstdint>
#include <span>
#include <vellan/image.hpp>

namespace pelliward {

// 8-bit RGBA pixels, rows top to bottom, no padding: rgba.size() == width * height * 4.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// The 32 x 32 icon (4,096 bytes), generated from icons/32x32.png by the build.
[[nodiscard]] RgbaImage default_window_icon();

// A copy of `icon` as the shell takes pictures (a window's, the tray's).
[[nodiscard]] inline vellan::RgbaImage shell_image(const RgbaImage& icon) {
  return vellan::RgbaImage{.rgba = {icon.rgba.begin(), icon.rgba.end()},
                           .width = static_cast<int>(icon.width),
                           .height = static_cast<int>(icon.height)};
}

}  // namespace pelliward
