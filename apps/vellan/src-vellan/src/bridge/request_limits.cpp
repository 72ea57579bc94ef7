/*
 * Checks size, then walks the text once with two flags and a depth counter, so nesting costs no
 * recursion.
 */
#include "bridge/request_limits.hpp"

namespace pelliward {

std::expected<void, NativeError> check_request_text(std::string_view text) {
  const auto refuse = [] {
    return std::unexpected(make_native_error(NativeErrorCode::kInvalidArgument, false));
  };
  if (text.size() > MAX_REQUEST_TEXT_BYTES) {
    return refuse();
  }
  bool in_string = false;
  bool escape_pending = false;
  std::size_t depth = 0;
  for (const char byte : text) {
    if (in_string) {
      // In "a\"]" the backslash makes the next quote plain text, so the string stays open and the
      // bracket is not counted.
      if (escape_pending) {
        escape_pending = false;
      } else if (byte == '"') {
        in_string = false;
      } else if (byte == '\\') {
        escape_pending = true;
      }
      continue;
    }
    switch (byte) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > MAX_REQUEST_NESTING) {
          return refuse();
        }
        break;
      case ']':
      case '}':
        // depth is unsigned: decrementing it at zero would wrap to a huge value.
        if (depth == 0) {
          return refuse();
        }
        --depth;
        break;
      default:
        break;
    }
  }
  if (in_string || depth != 0) {
    return refuse();
  }
  return {};
}

}  // namespace pelliward
