#include "vellan/gtk/run.hpp"

#include <unistd.h>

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

}  // namespace

int run(AppSpec registration, int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const bool single_instance = static_cast<bool>(registration.on_second_instance);
  const std::string identifier = registration.identifier;
  const auto schemes = registration.deep_link_schemes;
  auto app = std::make_shared<GtkApp>(std::move(registration), args);

  if (single_instance) {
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
              running->emit(kDeepLinkEvent, nlohmann::json(links));
            }
          }
          running->registration().on_second_instance(*running, std::move(launch_args),
                                                     std::move(cwd));
        });
    if (!instance) {
      (void)std::fprintf(stderr, "single instance unavailable: %s\n", instance.error().c_str());
    } else if (!(*instance)->primary()) {
      return 0;
    } else {
      app->set_single_instance(std::move(*instance));
    }
  }

  mark_main_thread();
  if (gtk_init_check(&argc, &argv) == 0) {
    (void)std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 1;
  }
  return app->run();
}

}  // namespace vellan::gtk
