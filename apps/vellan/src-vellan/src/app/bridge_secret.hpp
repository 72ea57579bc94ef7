#pragma once
// The per-launch bridge secret and the bridge script it is written into. The secret keys every
// bridge proof; it lives in memory and in the injected script only, never on disk.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pelliward {

using BridgeSecret = std::array<std::uint8_t, 32>;

// 32 bytes from the operating system's random source (getentropy). The error is errno's text.
[[nodiscard]] std::expected<BridgeSecret, std::string> draw_bridge_secret();

// "[" + the 32 byte values in decimal joined by "," + "]", as a script array initialiser.
[[nodiscard]] std::string bridge_secret_text(const BridgeSecret& secret);

// The bridge script: the template with its six placeholders replaced in the fixed order, each
// replacement working on the result of the one before.
[[nodiscard]] std::string fill_bridge_script_template(std::string_view script_template,
                                                      std::string_view secret_text);

}  // namespace pelliward
