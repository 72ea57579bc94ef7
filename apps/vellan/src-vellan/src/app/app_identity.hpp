#pragma once
// Fixed facts about this build that several parts of the program must state identically: the
// page checks them against what the native side answers.

#include <cstdint>
#include <string_view>

namespace pelliward {

// The only origin whose pages may use the bridge; scheme and host, no port, no trailing slash.
inline constexpr std::string_view kAppOrigin = "https://app.pelliward.com";
inline constexpr std::string_view kAppHost = "app.pelliward.com";
inline constexpr std::string_view kStagingAppOrigin = "https://staging.pelliward.com";

inline constexpr std::string_view kAuthCallbackUrl = "pelliward://auth/callback";
inline constexpr std::string_view kStagingAuthCallbackUrl = "pelliward-dev://auth/callback";

inline constexpr std::string_view kEnvironment = "production";

// The handshake reports the platform the program was built for.
#if defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
#elif defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

// The package version: the configuration and the package metadata are built from it, and the
// handshake and the runtime information state it.
inline constexpr std::string_view kAppVersion = "0.1.8";

// The bridge protocol: the only web protocol major accepted, and the native side's own minor,
// reached when the page knows the current contract fingerprint.
inline constexpr std::uint16_t NATIVE_PROTOCOL_MAJOR = 2;
inline constexpr std::uint16_t NATIVE_PROTOCOL_MINOR = 5;

}  // namespace pelliward
