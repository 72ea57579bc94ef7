#pragma once
// IPv4 and IPv6 host parsing and serialisation, as the URL Standard defines them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// True when the last label (ignoring one trailing ".") is all digits or a valid IPv4 number
// ("0x1f"): such a host must parse as IPv4 or fail.
[[nodiscard]] bool ends_in_a_number(std::string_view domain);

// Absent on failure. Accepts 1-4 parts, each decimal, octal ("017") or hex ("0x1f").
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input);
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);

// The text between "[" and "]". Absent on failure.
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::u32string_view input);
// Without brackets; the first longest run of two or more zero pieces becomes "::".
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace platform::url::detail
