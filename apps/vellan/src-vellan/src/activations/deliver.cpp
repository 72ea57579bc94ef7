/*
 * Serialises the activation, parses the text into an event payload, emits it and then wakes the
 * main window's page. The steps stop at the first failure, so an error from the wake script means
 * the shell event has already gone out.
 */
#include "activations/deliver.hpp"

#include "activations/activation_json.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {

static_assert(ACTIVATION_EVENT.size() == 22);
static_assert(ACTIVATION_WAKE_SCRIPT.size() == 58);

StoreResult deliver_activation(vellan::App& app, const ActivationEnvelope& envelope) {
  const auto main = find_main_window(app);
  if (!main) {
    return std::unexpected(NativeErrorCode::kInternal);
  }
  const auto text = activation_json(envelope);
  if (!text) {
    return std::unexpected(NativeErrorCode::kInternal);
  }
  // Parsing is asked not to throw; bad text comes back as a discarded value, which the next check
  // turns into an error code.
  auto payload = vellan::EventPayload::parse(*text, nullptr, false);
  if (payload.is_discarded()) {
    return std::unexpected(NativeErrorCode::kInternal);
  }
  if (!app.emit(ACTIVATION_EVENT, payload)) {
    return std::unexpected(NativeErrorCode::kInternal);
  }
  if (!main->webview->evaluate_script(std::string(ACTIVATION_WAKE_SCRIPT))) {
    return std::unexpected(NativeErrorCode::kInternal);
  }
  return {};
}

}  // namespace pelliward
