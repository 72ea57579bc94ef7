/*
 * Fills the caller's buffer from the system's entropy source piece by piece, stopping at the first
 * failure; pieces written before it stay in the buffer.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/crypto.hpp"

namespace platform::crypto {
namespace {

// getentropy refuses requests above this size.
constexpr std::size_t kMaxEntropyPerCall = 256;

}  // namespace

std::expected<void, Error> random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min(out.size(), kMaxEntropyPerCall);
    if (getentropy(out.data(), chunk) != 0) {
      // Saved before the message is built, since later calls may overwrite errno.
      const int err = errno;
      return std::unexpected(
          Error{fmt::format("getentropy failed: {}", std::system_category().message(err))});
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace platform::crypto
