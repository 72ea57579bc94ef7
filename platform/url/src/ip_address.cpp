/*
 * Turns the text of a host into a numeric IPv4 or IPv6 address and turns such addresses back into
 * text. The IPv4 side splits on dots, reads each part in its own radix and packs the numbers into
 * 32 bits. The IPv6 side walks code points with an index that its helpers advance in place,
 * filling 16-bit pieces as it goes. A failure in a helper travels up as an empty optional, so a
 * half-filled address is not returned.
 */
#include "ip_address.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "percent_encoding.hpp"

namespace platform::url::detail {
namespace {

// The result has at least one element, which lets callers use back() unchecked: "" gives one empty
// part and "1.2." gives "1", "2" and "". The parts are views into the input and must not outlive
// it.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// One IPv4 part; values beyond 32 bits saturate, which is enough to reject them later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // Reached by a bare "0x", which counts as zero. A lone "0" is too short for either prefix and
  // goes through the loop as decimal.
  if (input.empty()) {
    return 0;
  }
  // The cap lies above 2^32, the largest limit parse_ipv4 applies, so a capped value still fails
  // there. It is also low enough that value * 16 + 15 cannot overflow 64 bits on the next round.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : input) {
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // The letters are decoded whatever the radix, so this check is what rejects "1f" in decimal
    // and "08" in octal.
    if (digit >= radix) {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kSaturated) {
      value = kSaturated;
    }
  }
  return value;
}

// Lies above U+10FFFF, the last Unicode code point, so it cannot be mistaken for decoded text.
constexpr char32_t kEof = 0xFFFFFFFF;

char32_t code_point_at(std::u32string_view input, std::size_t i) {
  return i < input.size() ? input[i] : kEof;
}

// One number of an IPv6 address's dotted IPv4 tail: 0-255 in decimal, without a leading zero.
// Advances `p` past it.
std::optional<unsigned> read_ipv4_piece(std::u32string_view input, std::size_t& p) {
  if (!is_ascii_digit(code_point_at(input, p))) {
    return std::nullopt;
  }
  std::optional<unsigned> piece;
  while (is_ascii_digit(code_point_at(input, p))) {
    const unsigned number = code_point_at(input, p) - U'0';
    // The empty optional tells "no digit yet" from a first digit of 0. After a 0 another digit is
    // refused, so "0" passes and "01" fails.
    if (!piece) {
      piece = number;
    } else if (*piece == 0) {
      return std::nullopt;
    } else {
      piece = *piece * 10 + number;
    }
    // Checking after each digit keeps the number small however many digits follow.
    if (*piece > 255) {
      return std::nullopt;
    }
    ++p;
  }
  return piece;
}

// The dotted IPv4 tail from `p` to the end of the input: exactly four numbers, which fill the
// two pieces from `piece_index`. Returns the piece index after them.
std::optional<std::size_t> read_ipv4_tail(std::u32string_view input, std::size_t p,
                                          Ipv6Address& address, std::size_t piece_index) {
  // The tail fills two pieces, so it can start at index 6 at the latest; starting at 7 would write
  // past the array.
  if (piece_index > 6) {
    return std::nullopt;
  }
  std::size_t numbers_seen = 0;
  while (code_point_at(input, p) != kEof) {
    if (numbers_seen > 0) {
      if (code_point_at(input, p) != '.' || numbers_seen >= 4) {
        return std::nullopt;
      }
      ++p;
    }
    const auto piece = read_ipv4_piece(input, p);
    if (!piece) {
      return std::nullopt;
    }
    // Two numbers share a piece, the first in the high byte: 192 then 168 gives 0xC0 * 0x100 +
    // 0xA8 = 0xC0A8. This relies on the piece being zero beforehand.
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) {
      ++piece_index;
    }
  }
  if (numbers_seen != 4) {
    return std::nullopt;
  }
  return piece_index;
}

// Up to four hex digits from `p`: their value and how many there were. Advances `p`.
std::pair<unsigned, std::size_t> read_hex_piece(std::u32string_view input, std::size_t& p) {
  unsigned value = 0;
  std::size_t length = 0;
  // Stopping at four digits keeps the value within 16 bits. A fifth digit stays unread, and
  // skip_piece_separator then rejects it.
  while (length < 4 && is_ascii_hex(code_point_at(input, p))) {
    const char32_t c = code_point_at(input, p);
    const unsigned digit = is_ascii_digit(c) ? c - U'0' : ascii_lower(c) - U'a' + 10;
    value = value * 16 + digit;
    ++p;
    ++length;
  }
  return {value, length};
}

// After a hex piece: a ":" with something after it, or the end of the input.
bool skip_piece_separator(std::u32string_view input, std::size_t& p) {
  if (code_point_at(input, p) == ':') {
    ++p;
    return code_point_at(input, p) != kEof;
  }
  return code_point_at(input, p) == kEof;
}

// Moves the pieces written after "::" to the end; the pieces between stay zero.
void expand_compression(Ipv6Address& address, std::size_t compress, std::size_t piece_index) {
  // For "1::2" the caller passes compress 2 and piece_index 3, so there is one swap, of pieces 7
  // and 2, giving 1:0:0:0:0:0:0:2. Swapping from the back works because the target slots still
  // hold zeros.
  auto swaps = piece_index - compress;
  piece_index = 7;
  while (piece_index != 0 && swaps > 0) {
    std::swap(address[piece_index], address[compress + swaps - 1]);
    --piece_index;
    --swaps;
  }
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const auto last = parts.back();
  // Catches digits that are not a valid number, such as "09", which parse_ipv4_number refuses as
  // octal.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  // The last number fills all the bytes the earlier ones leave. With three parts it has two bytes,
  // so the limit is 1 << 16; with one part it is 1 << 32.
  const auto last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) {
    return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  // The earlier numbers take the top bytes in order: "1.2.3" becomes (1 << 24) + (2 << 16) + 3,
  // which is 1.2.0.3.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [input](std::size_t i) { return code_point_at(input, i); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') {
      return std::nullopt;
    }
    p += 2;
    // The "::" itself uses up one piece, so it stands for at least one zero piece. In "::1" the 1
    // is first stored at index 1 and moved to index 7 at the end.
    compress = ++piece_index;
  }
  while (at(p) != kEof) {
    // All eight pieces are taken but text remains. The check also protects the write to
    // address[piece_index] below.
    if (piece_index == 8) {
      return std::nullopt;
    }
    // The separator after a piece is already skipped, so a colon here is the second one of "::". A
    // second compression would be ambiguous and fails.
    if (at(p) == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++p;
      compress = ++piece_index;
      continue;
    }
    const auto [value, length] = read_hex_piece(input, p);
    if (at(p) == '.') {
      // The hex digits just read start the IPv4 tail instead.
      if (length == 0) {
        return std::nullopt;
      }
      const auto after_tail = read_ipv4_tail(input, p - length, address, piece_index);
      if (!after_tail) {
        return std::nullopt;
      }
      piece_index = *after_tail;
      break;
    }
    if (!skip_piece_separator(input, p)) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    expand_compression(address, *compress, piece_index);
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is not compressed, and the strict comparison below
  // keeps the earlier of two equal runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) {
      ++end;
    }
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) {
      continue;
    }
    ignore_zero = false;
    if (compress && *compress == i) {
      // After an earlier piece one colon is already written, so a second completes the "::". At
      // index 0 both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) {
      out.push_back(':');
    }
  }
  return out;
}

}  // namespace platform::url::detail
