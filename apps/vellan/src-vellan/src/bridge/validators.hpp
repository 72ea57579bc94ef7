#pragma once
// Field validators shared by the request readers. Every refusal is INVALID_ARGUMENT: the page
// learns that a request was bad, never which field.

#include <cstddef>
#include <expected>
#include <optional>
#include <platform/uuid.hpp>
#include <string_view>

#include "bridge/native_error.hpp"

namespace pelliward {

using Validation = std::expected<void, NativeError>;

// 32 digits, hyphenated, braced or "urn:uuid:" form; hexadecimal digits of either case.
[[nodiscard]] std::expected<platform::uuid::Uuid, NativeError> validate_uuid(std::string_view text);

// 1 to 128 bytes of 0-9, A-Z, a-z, "_" and "-".
[[nodiscard]] Validation validate_identifier(std::string_view text);

// Absent; or 1 to 128 bytes: an optional "-" and decimal digits whose value fits int64.
[[nodiscard]] Validation validate_optional_integer_id(std::optional<std::string_view> text);

// 1 to max_bytes bytes of UTF-8, not blank after trimming Unicode white space, and free of
// control characters and bidirectional embedding/override/isolate controls.
[[nodiscard]] Validation validate_display_text(std::string_view text, std::size_t max_bytes);

}  // namespace pelliward
