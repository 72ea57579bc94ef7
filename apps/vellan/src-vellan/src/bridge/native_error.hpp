#pragma once
// The one error record the native side returns to the page. Its message is always the fixed
// text of its code: the page compares it, so no caller may add details.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelliward {

enum class NativeErrorCode : std::uint8_t {
  kInvalidArgument,
  kUnauthorizedOrigin,
  kInvalidProof,
  kProtocolMismatch,
  kUnsupported,
  kReplayed,
  kTimeout,
  kRotationRequired,
  kInstallationStateUnknown,
  kInternal,
};

inline constexpr std::size_t kNativeErrorCodeCount = 10;

// The JSON names, in index order.
inline constexpr std::array<std::string_view, kNativeErrorCodeCount> kNativeErrorCodeNames = {
    "INVALID_ARGUMENT",  "UNAUTHORIZED_ORIGIN", "INVALID_PROOF",
    "PROTOCOL_MISMATCH", "UNSUPPORTED",         "REPLAYED",
    "TIMEOUT",           "ROTATION_REQUIRED",   "INSTALLATION_STATE_UNKNOWN",
    "INTERNAL",
};

[[nodiscard]] std::string_view native_error_code_name(NativeErrorCode code) noexcept;
[[nodiscard]] std::string_view native_error_message(NativeErrorCode code) noexcept;

struct NativeError {
  NativeErrorCode code = NativeErrorCode::kInternal;
  std::string message;
  bool retryable = false;
  std::string correlation_id;  // lower-case hyphenated v4 UUID, fresh per error
};

// The message comes from the fixed table and the correlation id is drawn fresh.
[[nodiscard]] NativeError make_native_error(NativeErrorCode code, bool retryable);

}  // namespace pelliward
