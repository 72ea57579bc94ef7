// The launch overlay as the program compiles it in, on a page of the production origin that
// starts with launch time left: one window whose document-start script is the overlay filled
// as navigate_to_app fills it. The deadline is a minute ahead, so the page starts within it on
// however busy a machine; the overlay itself never covers for more than the launch minimum.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "context/page_scripts.hpp"
#include "vellan/gtk/run.hpp"

int main(int argc, char** argv) {
  const std::string url = argc > 1 ? argv[1] : "https://app.pelliward.com/";
  const auto deadline = std::chrono::system_clock::now() + std::chrono::minutes(1);
  const auto deadline_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count());

  vellan::AppSpec registration;
  registration.identifier = "org.vellan.e2e.overlay-probe";
  // No commands: the page only reports to the stand-in host.
  registration.command_handler = [](vellan::Invoke) { return false; };
  registration.setup = [url, deadline_ms](vellan::App& app) -> std::expected<void, std::string> {
    vellan::WindowConfig window;
    window.label = "main";
    window.url = url;
    window.title = "overlay probe";
    window.init_scripts = {
        {pelliward::fill_launch_overlay_template(pelliward::LAUNCH_OVERLAY_TEMPLATE, deadline_ms),
         true}};
    auto built = app.create_window(window);
    if (!built) {
      return std::unexpected(built.error());
    }
    return {};
  };
  std::array<char*, 2> args = {argv[0], nullptr};
  return vellan::gtk::run(std::move(registration), 1, args.data());
}
