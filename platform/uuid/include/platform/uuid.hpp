// 128-bit UUID values: parsing of the four accepted text forms, the canonical text, and the
// versions this program makes (4: random; 8: from caller-chosen bytes). Thread-safe throughout.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform::uuid {

struct Error {
  std::string message;
};

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

  // The high four bits of byte 6.
  [[nodiscard]] constexpr unsigned version() const noexcept { return bytes[6] >> 4U; }
};

// For unordered containers keyed by Uuid; std::hash<Uuid> below uses it too.
struct UuidHash {
  [[nodiscard]] std::size_t operator()(const Uuid& id) const noexcept;
};

// Accepts exactly: 32 hex digits; 8-4-4-4-12 with hyphens; that hyphenated form between "{" and
// "}"; "urn:uuid:" (lower case only) followed by the hyphenated form. Hex digits of either case.
// Nothing else: no surrounding whitespace, no other grouping or length.
[[nodiscard]] std::expected<Uuid, Error> parse(std::string_view text);

// Lower-case hyphenated form, 36 characters.
[[nodiscard]] std::string to_string(const Uuid& id);

// A fresh random UUID, version 4 with the RFC 4122 variant, from the OS random source.
[[nodiscard]] std::expected<Uuid, Error> random_v4();

// The given bytes with the version set to 8 (high four bits of byte 6 = 1000) and the RFC 4122
// variant (high two bits of byte 8 = 10); every other bit is kept.
[[nodiscard]] Uuid from_bytes_v8(std::span<const std::uint8_t, 16> bytes) noexcept;

}  // namespace platform::uuid

template <>
struct std::hash<platform::uuid::Uuid> {
  [[nodiscard]] std::size_t operator()(const platform::uuid::Uuid& id) const noexcept {
    return platform::uuid::UuidHash{}(id);
  }
};
