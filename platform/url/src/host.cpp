/*
 * Turns the host text of a URL into a typed, serialised Host. Brackets are tested first, then the
 * opaque flag, and what remains is decoded, converted to ASCII, checked for forbidden characters
 * and finally tried as IPv4. The first failing step decides the error.
 */
#include "host.hpp"

#include "ip_address.hpp"
#include "percent_encoding.hpp"
#include "unicode.hpp"

namespace platform::url::detail {
namespace {

bool is_forbidden_host_code_point(char32_t c) noexcept {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Nothing is decoded here, and "%" is not among the refused characters, so escapes do not cause a
// failure.
std::expected<Host, ParseError> parse_opaque_host(std::u32string_view input) {
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) {
      return std::unexpected(ParseError::forbidden_host_code_point);
    }
  }
  Host host{HostKind::opaque, {}};
  for (char32_t c : input) {
    append_percent_encoded(host.text, c, EncodeSet::c0_control);
  }
  return host;
}

}  // namespace

std::expected<Host, ParseError> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return std::unexpected(ParseError::invalid_ipv6);
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::unexpected(ParseError::invalid_ipv6);
    }
    // Appended in order: `"[" + std::string&&` inserts at the front, which g++ 12 at -O3 flags
    // (-Wrestrict) although the buffers cannot overlap.
    std::string text = "[";
    text += serialize_ipv6(*address);
    text += ']';
    return Host{HostKind::ipv6, std::move(text)};
  }
  if (is_opaque) {
    return parse_opaque_host(input);
  }
  if (input.empty()) {
    return std::unexpected(ParseError::host_missing);
  }

  // Decoding comes before the forbidden check below, so "a%2Fb" becomes "a/b" and is refused
  // instead of hiding the slash.
  const std::string domain = sanitize_utf8(percent_decode(encode_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    return std::unexpected(ascii.error());
  }
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::forbidden_domain_code_point);
    }
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) {
      return std::unexpected(ParseError::invalid_ipv4);
    }
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii)};
}

}  // namespace platform::url::detail
