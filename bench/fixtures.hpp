#pragma once
// Request texts shaped like what the web application sends, built the same way for every
// executable so that their figures can be compared.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pw_bench {

inline constexpr std::string_view kRequestId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A handshake request as the bridge script writes it: one major and the given fingerprints.
[[nodiscard]] std::string handshake_request_text(std::string_view request_id,
                                                 std::span<const std::string_view> fingerprints);

// {"requestId":...,"origins":[...]} with `count` https origins, padded so that the compact text
// is exactly `total_bytes` long (each origin at least 26 bytes).
[[nodiscard]] std::string declare_origins_text(std::string_view request_id, std::size_t count,
                                               std::size_t total_bytes);

}  // namespace pw_bench
