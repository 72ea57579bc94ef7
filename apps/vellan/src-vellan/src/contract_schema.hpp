#pragma once
// Builds the bridge contract document from the type descriptions of protocol.hpp. Run by the
// build's generator, which compiles the finished text into the program.

#include <expected>
#include <string>

namespace pelliward::protocol {

// The finished document: compact JSON with every object's members in byte order, carrying the
// SHA-256 (lower-case hex) of the same document written without its contractFingerprint, and a
// final line feed.
[[nodiscard]] std::expected<std::string, std::string> generate_contract_document();

}  // namespace pelliward::protocol
