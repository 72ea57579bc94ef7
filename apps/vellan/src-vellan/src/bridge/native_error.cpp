#include "bridge/native_error.hpp"

#include <sodium.h>

#include <algorithm>
#include <platform/crypto.hpp>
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

// Draws 16 random bytes. A refused call must not cost a system call (a page can send many), so
// the bytes come from the OS random source a block at a time, kept per thread.
std::array<std::uint8_t, 16> correlation_bytes() {
  constexpr std::size_t kIdsPerBlock = 64;
  struct Block {
    std::array<std::uint8_t, 16 * kIdsPerBlock> bytes{};
    std::size_t used = 16 * kIdsPerBlock;
  };
  thread_local Block block;
  std::array<std::uint8_t, 16> out{};
  if (block.used == block.bytes.size()) {
    if (!platform::crypto::random_bytes(block.bytes)) {
      // An error must still be answered when getentropy fails; libsodium's generator cannot
      // fail once initialised, so it serves as the fallback source.
      if (sodium_init() < 0) {
        std::abort();
      }
      randombytes_buf(out.data(), out.size());
      return out;
    }
    block.used = 0;
  }
  std::copy_n(block.bytes.begin() + static_cast<std::ptrdiff_t>(block.used), out.size(),
              out.begin());
  block.used += out.size();
  return out;
}

platform::uuid::Uuid fresh_correlation_id() {
  std::array<std::uint8_t, 16> bytes = correlation_bytes();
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
