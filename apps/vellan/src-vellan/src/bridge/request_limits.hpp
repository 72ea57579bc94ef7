#pragma once
// Bounds every request text before any parser sees it, so that a hostile page cannot make the
// native side allocate or recurse without limit.

#include <cstddef>
#include <expected>
#include <string_view>

#include "bridge/native_error.hpp"

namespace pelliward {

inline constexpr std::size_t MAX_REQUEST_TEXT_BYTES = 16384;
inline constexpr std::size_t MAX_REQUEST_NESTING = 6;

// At most MAX_REQUEST_TEXT_BYTES bytes; "[" and "{" outside strings nest at most
// MAX_REQUEST_NESTING deep, every closer has an opener, and no string is left open.
// Openers and closers are counted, not matched by kind: the typed read catches "[}".
[[nodiscard]] std::expected<void, NativeError> check_request_text(std::string_view text);

}  // namespace pelliward
