#pragma once
// UTF-8 decoding with replacement (the Encoding Standard's decoder) and encoding.

#include <string>
#include <string_view>

namespace platform::url::detail {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD. Keeps a leading BOM.
[[nodiscard]] std::u32string decode_utf8(std::string_view bytes);

// The same, back into UTF-8: the result is always valid UTF-8.
[[nodiscard]] std::string sanitize_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);

}  // namespace platform::url::detail
