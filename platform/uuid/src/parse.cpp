/*
 * Reads UUID text by letting its length, plus the braces or prefix where needed, pick the form,
 * then handing the bare digits to one shared reader. A text that fits no form and one with a bad
 * character end in the same error.
 */
#include <optional>

#include "platform/uuid.hpp"

namespace platform::uuid {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kPlainLength = 32;
constexpr std::size_t kHyphenatedLength = 36;

std::optional<std::uint8_t> hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint8_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<std::uint8_t>(c - 'A' + 10);
  }
  return std::nullopt;
}

// Offsets count the earlier hyphens too: 8, then 8+1+4 = 13, 18 and 23.
bool is_hyphen_position(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

// 32 hex digits, or with hyphens exactly at the 8-4-4-4-12 group boundaries.
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) {
  // nibble counts digits, not characters. Callers pass 32 characters, or 36 of which 4 are
  // hyphens, so it stops at 32 and the byte index never passes 15.
  Uuid id;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && is_hyphen_position(i)) {
      if (text[i] != '-') {
        return std::nullopt;
      }
      continue;
    }
    const auto value = hex_value(text[i]);
    if (!value) {
      return std::nullopt;
    }
    auto& byte = id.bytes[nibble / 2];
    // The first digit of a pair is the high half: "12" stores 0x10, then 0x10 | 2 = 0x12.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? *value << 4U : byte | *value);
    ++nibble;
  }
  return id;
}

}  // namespace

std::expected<Uuid, Error> parse(std::string_view text) {
  std::optional<Uuid> id;
  if (text.size() == kPlainLength) {
    id = read_digits(text, false);
  } else if (text.size() == kHyphenatedLength) {
    id = read_digits(text, true);
  } else if (text.size() == kHyphenatedLength + 2 && text.front() == '{' && text.back() == '}') {
    id = read_digits(text.substr(1, kHyphenatedLength), true);
  } else if (text.size() == kUrnPrefix.size() + kHyphenatedLength && text.starts_with(kUrnPrefix)) {
    id = read_digits(text.substr(kUrnPrefix.size()), true);
  }
  if (!id) {
    return std::unexpected(Error{"not a UUID"});
  }
  return *id;
}

}  // namespace platform::uuid
