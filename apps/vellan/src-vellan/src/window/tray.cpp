/*
 * Builds the tray item during setup and carries out its two menu commands. create_tray hands the
 * menu ids and handle_tray_menu to the toolkit in one config, and the handler later tells the
 * entries apart by those same ids. TRAY_CREATED links this code to the close handler, which hides
 * the main window only once the flag is set.
 */
#include "window/tray.hpp"

#include <cstdio>
#include <memory>
#include <vellan/tray.hpp>

#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

constexpr std::size_t kTrayIdLength = 19;
// Both ids must keep this length: an id that differed would be dropped by the size check in
// handle_tray_menu, and its menu entry would do nothing.
static_assert(kTrayOpenId.size() == kTrayIdLength && kTrayQuitId.size() == kTrayIdLength);

// Managed by the application so that the tray lives exactly as long as it does.
struct TrayHandle {
  std::shared_ptr<vellan::Tray> tray;
};

}  // namespace

void handle_tray_menu(vellan::App& app, const std::string& id) {
  if (id.size() != kTrayIdLength) {
    return;
  }
  if (id == kTrayOpenId) {
    if (const auto main = find_main_window(app)) {
      (void)main->window->unminimize();
      (void)main->window->show();
      (void)main->window->set_focus();
    }
  } else if (id == kTrayQuitId) {
    app.exit(0);
  }
}

void create_tray(vellan::App& app, const std::optional<RgbaImage>& icon) {
  if (!icon) {
    (void)std::fputs("Desktop tray unavailable: app icon is missing\n", stderr);
    return;
  }
  vellan::TrayConfig config{
      .icon = shell_image(*icon),
      .tooltip = "Pelliward",
      .menu = {{std::string(kTrayOpenId), "Open Pelliward", true},
               {std::string(kTrayQuitId), "Quit Pelliward", true}},
      .on_menu = handle_tray_menu,
  };
  auto tray = app.create_tray(std::move(config));
  if (!tray) {
    (void)std::fprintf(stderr, "Desktop tray unavailable: %s\n", tray.error().c_str());
    return;
  }
  (void)app.manage(std::make_shared<TrayHandle>(TrayHandle{std::move(*tray)}));
  // Set last, after both early returns: without a tray the flag stays false and closing the main
  // window really closes it.
  TRAY_CREATED.store(true);
}

}  // namespace pelliward
