#pragma once
// The bridge contract document, generated at build time from the type descriptions in
// protocol.hpp: one line of compact JSON with sorted members, followed by a line feed.

#include <expected>
#include <string>
#include <string_view>

namespace pelliward {

extern const std::string_view BRIDGE_CONTRACT_JSON;

// The document's contractFingerprint, read from it by the same generator when the program is
// built: the handshake answers with it without parsing the document on every call.
extern const std::string_view BRIDGE_CONTRACT_FINGERPRINT;

// Parses a contract document and gives its contractFingerprint, which must be 64 lower-case
// hexadecimal characters; nothing otherwise.
[[nodiscard]] std::expected<std::string, std::string> contract_fingerprint_of(
    std::string_view document);

[[nodiscard]] bool is_fingerprint_text(std::string_view text) noexcept;

}  // namespace pelliward
