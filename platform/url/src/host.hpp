#pragma once
// The host parser: IPv6 in brackets, opaque hosts of non-special URLs, and domains (IDNA, then
// IPv4 when the domain ends in a number).

#include <expected>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace platform::url::detail {

// `input` is the host text as it appeared in the URL (UTF-8, may hold percent-escapes).
[[nodiscard]] std::expected<Host, ParseError> parse_host(std::u32string_view input, bool is_opaque);

// UTS #46 ToASCII with the URL Standard's parameters (beStrict false). `domain` is UTF-8.
[[nodiscard]] std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace platform::url::detail
