#pragma once
// A tray item (StatusNotifierItem) with an icon, a tooltip and a text menu.

#include <functional>
#include <string>
#include <vector>

#include "vellan/image.hpp"

namespace vellan {

class App;

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

// Called on the main thread with the chosen item's id.
using MenuHandler = std::function<void(App& app, const std::string& id)>;

struct TrayConfig {
  RgbaImage icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  MenuHandler on_menu;
};

// Alive as long as the handle is kept; dropping it removes the tray item.
class Tray {
 public:
  virtual ~Tray() = default;
};

}  // namespace vellan
