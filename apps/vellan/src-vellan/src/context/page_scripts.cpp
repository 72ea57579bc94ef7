/*
 * Fills a copy of the overlay template with the app origin and the deadline in decimal digits; a
 * placeholder the template lacks is simply passed over.
 */
#include "context/page_scripts.hpp"

#include "app/app_identity.hpp"
#include "context/placeholders.hpp"

namespace pelliward {

std::string fill_launch_overlay_template(std::string_view overlay_template,
                                         std::uint64_t launch_deadline_unix_ms) {
  std::string script(overlay_template);
  replace_all(script, "__PELLIWARD_APP_ORIGIN__", kAppOrigin);
  replace_all(script, "__PELLIWARD_LAUNCH_DEADLINE_MS__", std::to_string(launch_deadline_unix_ms));
  return script;
}

}  // namespace pelliward
