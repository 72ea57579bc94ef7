#pragma once
// The URL Standard's percent-encode sets and percent-encoding/decoding.

#include <string>
#include <string_view>

namespace platform::url::detail {

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

[[nodiscard]] bool in_encode_set(char32_t c, EncodeSet set) noexcept;

// Appends c as UTF-8, each byte percent-encoded when c is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// UTF-8-encodes `text` (taken as UTF-8, invalid sequences becoming U+FFFD) and percent-encodes
// every code point in `set`; with space_as_plus a space becomes "+".
[[nodiscard]] std::string percent_encode(std::string_view text, EncodeSet set,
                                         bool space_as_plus = false);

// "%XX" with two hex digits becomes that byte; every other byte is kept as it is.
[[nodiscard]] std::string percent_decode(std::string_view bytes);

[[nodiscard]] constexpr bool is_ascii_hex(char32_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
[[nodiscard]] constexpr bool is_ascii_digit(char32_t c) noexcept {
  return c >= '0' && c <= '9';
}
[[nodiscard]] constexpr bool is_ascii_alpha(char32_t c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr char32_t ascii_lower(char32_t c) noexcept {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace platform::url::detail
