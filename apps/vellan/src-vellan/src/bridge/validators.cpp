/*
 * Checks one text field per call and keeps nothing between calls. Every failure leaves through one
 * helper, so all refusals carry the same error. The validators with a length limit test it before
 * they look at the contents, which bounds the work of their loops.
 */
#include "bridge/validators.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>
#include <vector>

namespace pelliward {
namespace {

std::unexpected<NativeError> refuse() {
  return std::unexpected(make_native_error(NativeErrorCode::kInvalidArgument, false));
}

constexpr std::size_t kMaxIdBytes = 128;

bool is_identifier_byte(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}

// The first two ranges also cover tab, line feed and DEL, so display text is held to a single
// line.
bool is_forbidden_display_char(UChar32 c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::expected<platform::uuid::Uuid, NativeError> validate_uuid(std::string_view text) {
  auto parsed = platform::uuid::parse(text);
  if (!parsed) {
    return refuse();
  }
  return *parsed;
}

Validation validate_identifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdBytes) {
    return refuse();
  }
  for (const char c : text) {
    if (!is_identifier_byte(c)) {
      return refuse();
    }
  }
  return {};
}

Validation validate_optional_integer_id(std::optional<std::string_view> text) {
  if (!text) {
    return {};
  }
  const std::string_view id = *text;
  if (id.empty() || id.size() > kMaxIdBytes) {
    return refuse();
  }
  // A lone "-" gives digits_from 1, equal to the size, and is refused.
  const std::size_t digits_from = id.front() == '-' ? 1 : 0;
  if (digits_from == id.size()) {
    return refuse();
  }
  for (std::size_t i = digits_from; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') {
      return refuse();
    }
  }
  // The loop has settled the form, so this parse is only a range check and its value is dropped:
  // 9223372036854775808 is all digits but one past the int64 maximum.
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (error != std::errc{} || end != id.data() + id.size()) {
    return refuse();
  }
  return {};
}

Validation validate_display_text(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) {
    return refuse();
  }
  std::vector<UChar32> chars;
  chars.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    // U8_NEXT moves offset past the sequence and sets c negative when it is ill-formed.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0 || is_forbidden_display_char(c)) {
      return refuse();
    }
    chars.push_back(c);
  }
  bool any_visible = false;
  for (const UChar32 c : chars) {
    if (!u_isUWhiteSpace(c)) {
      any_visible = true;
      break;
    }
  }
  if (!any_visible) {
    return refuse();
  }
  return {};
}

}  // namespace pelliward
