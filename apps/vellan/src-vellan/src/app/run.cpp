#include "app/run.hpp"

#include <memory>
#include <utility>
#include <vellan/gtk/run.hpp>

#include "app/app_state.hpp"
#include "app/bridge_secret.hpp"
#include "app/startup.hpp"
#include "context/page_scripts.hpp"

namespace pelliward {

int run(int argc, char** argv) {
  auto secret = draw_bridge_secret();
  if (!secret) {
    fatal("operating-system randomness is required", secret.error());
  }
  std::string bridge_script =
      fill_bridge_script_template(BRIDGE_SCRIPT_TEMPLATE, bridge_secret_text(*secret));
  auto state = std::make_shared<AppState>(make_app_state(*secret));

  auto slot = std::make_shared<ContextSlot>();
  vellan::AppSpec builder = register_program(state, std::move(bridge_script), slot);

  auto started = run_on_context_thread([&slot, assets = built_in_assets()]() mutable {
    auto context = build_application_context(std::move(assets));
    if (!context) {
      fatal("unable to build the application context", context.error());
    }
    slot->context = std::move(*context);
  });
  if (!started) {
    fatal("unable to create thread with 8MiB stack", started.error());
  }
  apply_context(builder, *slot->context);

  // The shell builds the application and runs its loop in one call; a build failure (no
  // display) comes back before any loop runs, with the shell's own description.
  const auto status = vellan::gtk::run_app(std::move(builder), argc, argv);
  if (!status) {
    fatal("error while running Pelliward", status.error());
  }
  return *status;
}

}  // namespace pelliward
