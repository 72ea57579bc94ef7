#include "bridge/native_error.hpp"

#include <sodium.h>

#include <platform/uuid.hpp>

namespace pelliward {
namespace {

constexpr std::array<std::string_view, kNativeErrorCodeCount> kMessages = {
    "The request is invalid.",
    "This origin is not authorized.",
    "The native bridge proof is invalid.",
    "The native bridge protocol is incompatible.",
    "This operation is not supported.",
    "This request has already been processed.",
    "The native operation timed out.",
    "The notification token changed; rotate this installation.",
    "The installation state is uncertain; keep the current session.",
    "The native operation failed.",
};

std::size_t index_of(NativeErrorCode code) noexcept {
  return static_cast<std::size_t>(code);
}

platform::uuid::Uuid fresh_correlation_id() {
  if (auto id = platform::uuid::random_v4()) {
    return *id;
  }
  // An error must still be answered when getentropy fails; libsodium's generator cannot fail
  // once initialised, so it serves as the fallback source.
  std::array<std::uint8_t, 16> bytes{};
  if (sodium_init() < 0) {
    std::abort();
  }
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
  return platform::uuid::Uuid{bytes};
}

}  // namespace

std::string_view native_error_code_name(NativeErrorCode code) noexcept {
  return kNativeErrorCodeNames[index_of(code)];
}

std::string_view native_error_message(NativeErrorCode code) noexcept {
  return kMessages[index_of(code)];
}

NativeError make_native_error(NativeErrorCode code, bool retryable) {
  return NativeError{
      .code = code,
      .message = std::string(native_error_message(code)),
      .retryable = retryable,
      .correlation_id = platform::uuid::to_string(fresh_correlation_id()),
  };
}

}  // namespace pelliward
