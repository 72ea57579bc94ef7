/*
 * Builds JSON request texts by plain string formatting without escaping, so the ids and
 * fingerprints passed in must need none. One text grows with its fingerprints; the other is padded
 * towards a requested byte size.
 */
#include "fixtures.hpp"

#include <fmt/format.h>

namespace pw_bench {

std::string handshake_request_text(std::string_view request_id,
                                   std::span<const std::string_view> fingerprints) {
  std::string text = fmt::format(
      R"({{"requestId":"{}","webRevision":"2026.12.16-4f3a9c1","supportedProtocolMajors":[2],)"
      R"("knownContractFingerprints":[)",
      request_id);
  for (std::size_t i = 0; i < fingerprints.size(); ++i) {
    text += fmt::format(R"({}"{}")", i == 0 ? "" : ",", fingerprints[i]);
  }
  text += "]}";
  return text;
}

std::string declare_origins_text(std::string_view request_id, std::size_t count,
                                 std::size_t total_bytes) {
  const std::string head = fmt::format(R"({{"requestId":"{}","origins":[)", request_id);
  constexpr std::string_view kTail = "]}";
  // Each origin is quoted, and all but the first follow a comma.
  const std::size_t framing = head.size() + kTail.size() + 3 * count - 1;
  const std::size_t room = total_bytes > framing ? total_bytes - framing : 0;
  std::string text = head;
  for (std::size_t i = 0; i < count; ++i) {
    // The last origin takes the remainder: with a 36-character id, 380 origins in 16384 bytes
    // leave room 15180, so 379 get 39 bytes and the last 399.
    const std::size_t length = room / count + (i + 1 == count ? room % count : 0);
    const std::string prefix = fmt::format("https://f{:03}.", i % 1000);
    constexpr std::string_view kSuffix = ".example.com";
    const std::size_t fixed = prefix.size() + kSuffix.size();
    // Prefix and suffix take 25 bytes; the minimum of one filler byte means a too small
    // total_bytes yields a longer text, not an unsigned wrap.
    const std::size_t filler = length > fixed ? length - fixed : 1;
    text +=
        fmt::format(R"({}"{}{}{}")", i == 0 ? "" : ",", prefix, std::string(filler, 'x'), kSuffix);
  }
  text += kTail;
  return text;
}

}  // namespace pw_bench
