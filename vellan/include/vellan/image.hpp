#pragma once
// A small picture handed to the desktop: the tray's icon, a window's icon, a notification's.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellan {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  int width = 0;
  int height = 0;

  // Holds a picture: sizes above zero and exactly their bytes.
  [[nodiscard]] bool valid() const noexcept {
    return width > 0 && height > 0 &&
           rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

}  // namespace vellan
