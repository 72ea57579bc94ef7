#include "window/launch_failure.hpp"

#include <nlohmann/json.hpp>
#include <platform/url.hpp>
#include <vellan/app.hpp>

#include "window/navigation.hpp"

namespace pelliward {

bool keep_bootstrap_on_failed_launch(vellan::WebView& webview, const vellan::LoadFailure& failure) {
  if (failure.cancelled) {
    return false;
  }
  // The page still shown: the load that failed was to replace it.
  const auto shown = webview.current_url();
  if (!shown) {
    return false;
  }
  const auto url = platform::url::parse(*shown);
  if (!url || !is_local_asset_origin(*url)) {
    return false;
  }
  // Without the event the page would wait on "Connecting to Pelliward"; it is kept either way.
  (void)webview.evaluate_script(
      vellan::event_dispatch_script(kLaunchFailedEvent, nlohmann::json(failure.message)));
  return true;
}

}  // namespace pelliward
