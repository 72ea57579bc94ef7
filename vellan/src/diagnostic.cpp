/*
 * Appends text to a head as one line, keeping printable UTF-8 and writing control characters as
 * byte escapes, so a newline becomes \x0a.
 */
#include "vellan/diagnostic.hpp"

#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vellan {

std::string diagnostic_line(std::string_view head, std::string_view text) {
  std::string line(head);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Doubled so that a literal \x0a in the text differs from an escaped newline.
    if (c == '\\') {
      line += "\\\\";
      continue;
    }
    if (c >= 0 && !u_iscntrl(c)) {
      line.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    // Ill-formed UTF-8, for which U8_NEXT sets c negative, also ends here.
    for (std::int32_t k = start; k < i; ++k) {
      line += fmt::format("\\x{:02x}", bytes[k]);
    }
  }
  return line;
}

}  // namespace vellan
