#pragma once
// The first two steps every request reader shares: the text limits, then the strict typed read
// against the request type's description. Reader detail never reaches the page: every failure
// is the same INVALID_ARGUMENT.

#include <expected>
#include <platform/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/native_error.hpp"

namespace pelliward {

// check_request_text, then the typed read; the value comes back in object form.
[[nodiscard]] std::expected<platform::json::Value, NativeError> read_request_value(
    std::string_view text, const platform::json::RecordType& type);

[[nodiscard]] std::unexpected<NativeError> invalid_argument();

// Accessors over a value the typed read has already checked.
[[nodiscard]] std::string string_member(const platform::json::Value& value, const char* name);
[[nodiscard]] std::optional<std::string> optional_string_member(const platform::json::Value& value,
                                                                const char* name);
[[nodiscard]] std::vector<std::string> string_array_member(const platform::json::Value& value,
                                                           const char* name);

}  // namespace pelliward
