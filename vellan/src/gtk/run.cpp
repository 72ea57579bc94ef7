/*
 * Takes an application's registration through to an exit status. The app is built first, then the
 * single-instance question is settled, and only after that is GTK initialised and the loop run, so
 * a second launch ends without opening a display. A display that cannot be opened travels back as
 * an error string, which run() prints and turns into status 1.
 */
#include "vellan/gtk/run.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "backend.hpp"
#include "main_thread.hpp"
#include "single_instance.hpp"

namespace vellan::gtk {
namespace {

std::string working_directory() {
  std::unique_ptr<char, decltype(&g_free)> cwd(g_get_current_dir(), &g_free);
  return cwd ? cwd.get() : "";
}

// GTK says only that no display could be opened; name the one that was tried.
std::string display_error() {
  // The --display argument, else the variables GDK reads.
  const char* name = gdk_get_display_arg_name();
  // A variable is read only while the name is still empty: with no --display, DISPLAY unset and
  // WAYLAND_DISPLAY set to wayland-0, the message names wayland-0.
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (name == nullptr || *name == '\0') {
      name = g_getenv(variable);
    }
  }
  if (name == nullptr || *name == '\0') {
    return "cannot open the display: no display is set (DISPLAY, WAYLAND_DISPLAY)";
  }
  return fmt::format("cannot open the display \"{}\"", name);
}

}  // namespace

std::expected<int, std::string> run_app(AppSpec registration, int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // These values are taken before the registration is moved into the app, which leaves it unfit to
  // read.
  const bool single_instance = static_cast<bool>(registration.on_second_instance);
  const std::string identifier = registration.identifier;
  const auto schemes = registration.deep_link_schemes;
  auto app = std::make_shared<GtkApp>(std::move(registration), args);

  if (single_instance) {
    // The app is handed the instance that carries this callback, so a shared pointer here could
    // keep the app alive through a cycle.
    std::weak_ptr<GtkApp> weak = app;
    auto instance = SingleInstance::acquire(
        default_instance_dir(), identifier, args, working_directory(),
        [weak, schemes](std::vector<std::string> launch_args, std::string cwd) {
          auto running = weak.lock();
          if (!running) {
            return;
          }
          if (!schemes.empty()) {
            if (auto links = deep_links_in(launch_args, schemes); !links.empty()) {
              // The native listeners hear it whatever became of the pages.
              (void)running->emit(kDeepLinkEvent, EventPayload(links));
            }
          }
          running->registration().on_second_instance(*running, std::move(launch_args),
                                                     std::move(cwd));
        });
    // Failing to acquire the instance is not fatal: the program reports it and starts without the
    // single-instance guard.
    if (!instance) {
      (void)std::fprintf(stderr, "single instance unavailable: %s\n", instance.error().c_str());
    } else if (!(*instance)->primary()) {
      return 0;
    } else {
      app->set_single_instance(std::move(*instance));
    }
  }

  // Marked before the loop starts, since on_main_thread() compares against this thread from then
  // on.
  mark_main_thread();
  if (gtk_init_check(&argc, &argv) == 0) {
    return std::unexpected(display_error());
  }
  const int status = app->run();
  if (const int signal = app->ended_by_signal(); signal != 0) {
    // Wound down; the process ends as the signal asked, so that whoever sent it sees that.
    (void)std::signal(signal, SIG_DFL);
    (void)std::raise(signal);
  }
  return status;
}

int run(AppSpec registration, int argc, char** argv) {
  auto status = run_app(std::move(registration), argc, argv);
  if (!status) {
    (void)std::fprintf(stderr, "error while running the application: %s\n", status.error().c_str());
    return 1;
  }
  return *status;
}

}  // namespace vellan::gtk
