/*
 * Walks the text one code point at a time with ICU's U8_NEXT, which advances i itself and yields a
 * negative value for an ill-formed sequence.
 */
#include "utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace platform::json::detail {

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace platform::json::detail
