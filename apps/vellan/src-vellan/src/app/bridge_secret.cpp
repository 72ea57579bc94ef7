/*
 * Draws the random secret, writes it out as script text and puts that text into the bridge script
 * together with the fixed identity values.
 */
#include "app/bridge_secret.hpp"

#include <array>
#include <platform/crypto.hpp>
#include <utility>

#include "app/app_identity.hpp"
#include "context/placeholders.hpp"

namespace pelliward {

std::expected<BridgeSecret, std::string> draw_bridge_secret() {
  BridgeSecret secret{};
  if (auto filled = platform::crypto::random_bytes(secret); !filled) {
    return std::unexpected(std::move(filled.error().message));
  }
  return secret;
}

std::string bridge_secret_text(const BridgeSecret& secret) {
  std::string text = "[";
  for (std::size_t i = 0; i < secret.size(); ++i) {
    if (i != 0) {
      text += ',';
    }
    // `std::to_string` gives the decimal digits, where appending the byte itself would add a raw
    // character: bytes 0, 17, 255 become "[0,17,255]".
    text += std::to_string(secret[i]);
  }
  text += ']';
  return text;
}

std::string fill_bridge_script_template(std::string_view script_template,
                                        std::string_view secret_text) {
  const std::array<std::pair<std::string_view, std::string_view>, 6> replacements = {{
      {"__PELLIWARD_APP_ORIGIN__", kAppOrigin},
      {"__PELLIWARD_AUTH_CALLBACK__", kAuthCallbackUrl},
      {"__PELLIWARD_ENVIRONMENT__", kEnvironment},
      {"__PELLIWARD_SECRET_BYTES__", secret_text},
      {"__PELLIWARD_PROTOCOL_MAJOR__", "2"},
      {"__PELLIWARD_PROTOCOL_MINOR__", "0"},
  }};
  std::string script(script_template);
  for (const auto& [placeholder, value] : replacements) {
    replace_all(script, placeholder, value);
  }
  return script;
}

}  // namespace pelliward
