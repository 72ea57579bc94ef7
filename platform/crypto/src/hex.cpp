/*
 * Converts bytes to lower-case hex and back, accepting on the way in only the spelling that the
 * encoder writes, so a byte string has exactly one text form.
 */
#include <fmt/format.h>

#include <optional>

#include "platform/crypto.hpp"

namespace platform::crypto {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

std::optional<std::uint8_t> lower_hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return std::nullopt;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4U]);
    out.push_back(kDigits[b & 0x0FU]);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Error> hex_decode(std::string_view text) {
  // Checked first because the loop reads text[i + 1] without a bounds check; empty text passes and
  // decodes to no bytes.
  if (text.size() % 2 != 0) {
    return std::unexpected(Error{fmt::format("hex text has odd length {}", text.size())});
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = lower_hex_value(text[i]);
    const auto low = lower_hex_value(text[i + 1]);
    if (!high || !low) {
      // The earlier bad digit wins: "0g" reports offset 1, while "g0" and "gg" report 0.
      const std::size_t at = high ? i + 1 : i;
      return std::unexpected(Error{fmt::format("not a lower-case hex digit at offset {}", at)});
    }
    // For "2f", 2 << 4 is 32, and OR with 15 gives 47.
    out.push_back(static_cast<std::uint8_t>((*high << 4U) | *low));
  }
  return out;
}

}  // namespace platform::crypto
