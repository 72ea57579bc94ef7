/*
 * Converts between UTF-8 bytes and code points, putting U+FFFD where the bytes are not valid
 * UTF-8. The decoder walks the input once, carrying a partly built code point and the range
 * allowed for the next byte; the encoder writes one to four bytes for each code point. Sanitising
 * runs one after the other, so valid text comes back unchanged.
 */
#include "unicode.hpp"

#include <cstdint>

namespace platform::url::detail {

// The Encoding Standard's UTF-8 decoder, a state machine kept in the standard's own shape
// (bytes needed, bytes seen, lower and upper boundary).
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each code point written uses up at least one byte, so the output never outgrows this
  // reservation.
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1FU;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // The narrowed range refuses overlong forms after E0 and the surrogates U+D800 to U+DFFF
        // after ED.
        if (byte == 0xE0) {
          lower = 0xA0;
        }
        if (byte == 0xED) {
          upper = 0x9F;
        }
        needed = 2;
        code_point = byte & 0xFU;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // Likewise F0 refuses overlong forms, and F4 refuses values above U+10FFFF.
        if (byte == 0xF0) {
          lower = 0x90;
        }
        if (byte == 0xF4) {
          upper = 0x8F;
        }
        needed = 3;
        code_point = byte & 0x7U;
      } else {
        out.push_back(kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The offending byte starts over: it may begin a valid sequence of its own.
      code_point = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(kReplacement);
      // A lead byte has been read before this point, so i is at least 1 and the decrement cannot
      // wrap.
      --i;
      continue;
    }
    // The narrowed range holds for the second byte only; later ones may be anything from 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3FU);
    if (++seen == needed) {
      out.push_back(code_point);
      code_point = 0;
      needed = 0;
      seen = 0;
    }
  }
  // Input that ends inside a sequence gives one U+FFFD for the whole unfinished part.
  if (needed != 0) {
    out.push_back(kReplacement);
  }
  return out;
}

// Expects a Unicode scalar value, which is what decode_utf8 produces; the value is not checked
// here. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  auto put = [&out](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | (v >> 18));
    put(0x80 | ((v >> 12) & 0x3F));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    append_utf8(out, c);
  }
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  return encode_utf8(decode_utf8(bytes));
}

}  // namespace platform::url::detail
