// A minimal program on the shell layer for the production-origin harness: one window on the
// given https page, and one command "ping" granted to that page's origin.

#include <array>
#include <string>

#include "vellan/gtk/run.hpp"

int main(int argc, char** argv) {
  const std::string url = argc > 1 ? argv[1] : "https://app.pelliward.com/shell-probe.html";
  const std::string origin = "https://app.pelliward.com/";
  vellan::AppSpec registration;
  registration.identifier = "org.vellan.e2e.probe";
  registration.access_table.commands["ping"] = {vellan::CommandGrant{
      vellan::RemoteOriginPattern{origin + "*",
                                  [origin](std::string_view u) { return u.starts_with(origin); }},
      {"main"},
      {}}};
  registration.command_handler = [](vellan::Invoke invoke) {
    return invoke.command() == "ping" && invoke.resolver().resolve("\"pong\"");
  };
  registration.setup = [url](vellan::App& app) -> std::expected<void, std::string> {
    vellan::WindowConfig window;
    window.label = "main";
    window.url = url;
    window.title = "probe";
    auto built = app.create_window(window);
    if (!built) {
      return std::unexpected(built.error());
    }
    return {};
  };
  std::array<char*, 2> args = {argv[0], nullptr};
  return vellan::gtk::run(std::move(registration), 1, args.data());
}
