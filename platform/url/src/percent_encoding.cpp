/*
 * Percent-encodes text for the different parts of a URL and decodes it again. Encoding works on
 * code points: in_encode_set decides whether each one stays as it is or is written as the escaped
 * bytes of its UTF-8 form. Decoding works on bytes and leaves malformed escapes untouched.
 */
#include "percent_encoding.hpp"

#include <cstdint>
#include <string_view>

#include "unicode.hpp"

namespace platform::url::detail {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void append_byte_encoded(std::string& out, std::uint8_t byte) {
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) noexcept {
  // Each set includes the one before it, as the standard builds them.
  if (c <= 0x1F || c > 0x7E) {
    // Applies to every set, so append_percent_encoded copies only printable ASCII, for which its
    // cast to char loses nothing.
    return true;
  }
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == '\'' || in_encode_set(c, EncodeSet::query);
    case EncodeSet::path:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             in_encode_set(c, EncodeSet::query);
    case EncodeSet::userinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|' || in_encode_set(c, EncodeSet::path);
    case EncodeSet::component:
      // The range from "$" to "&" takes in "%", so escapes already in the text are encoded again:
      // "%41" becomes "%2541".
      return (c >= '$' && c <= '&') || c == '+' || c == ',' ||
             in_encode_set(c, EncodeSet::userinfo);
    case EncodeSet::form_urlencoded:
      return c == '!' || (c >= '\'' && c <= ')') || c == '~' ||
             in_encode_set(c, EncodeSet::component);
  }
  return true;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // One code point can yield several escapes: U+00E9 is the bytes C3 A9 and becomes "%C3%A9".
  std::string bytes;
  append_utf8(bytes, c);
  for (char b : bytes) {
    append_byte_encoded(out, static_cast<std::uint8_t>(b));
  }
}

std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8(text)) {
    // Tested before the set, which could otherwise turn the space into "%20".
    if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      append_percent_encoded(out, c, set);
    }
  }
  return out;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both digits must lie within the input, so a cut-off "%4" is copied literally. Decoded output
    // is not scanned again: "%2541" gives "%41".
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace platform::url::detail
