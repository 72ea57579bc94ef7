#pragma once
// Fixed facts about this build that several parts of the program must state identically: the
// page checks them against what the native side answers.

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

// The package version. The application configuration will own this text; until it exists the
// bridge reads it from here.
inline constexpr std::string_view kAppVersion = "0.1.8";

inline constexpr unsigned kProtocolMajor = 2;
inline constexpr unsigned kProtocolMinor = 5;

}  // namespace pelliward
