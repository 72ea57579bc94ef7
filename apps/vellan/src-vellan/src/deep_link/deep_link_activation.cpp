/*
 * Turns an accepted open link into an activation by hashing its sanitised path into an id and
 * stamping the current time. The time plays no part in the id, so repeats of a path share one.
 */
#include "deep_link/deep_link_activation.hpp"

#include <algorithm>
#include <platform/crypto.hpp>
#include <platform/uuid.hpp>
#include <span>

namespace pelliward {

static_assert(DEEP_LINK_ID_NAMESPACE.size() == 22);

std::string deep_link_activation_id(std::string_view sanitized_path) {
  platform::crypto::Sha256 hash;
  hash.update(DEEP_LINK_ID_NAMESPACE);
  // The explicit length matters: built from the literal alone, the view would end before the zero
  // byte and be empty.
  hash.update(std::string_view("\0", 1));
  hash.update(sanitized_path);
  const platform::crypto::Digest digest = hash.finish();
  return platform::uuid::to_string(
      platform::uuid::from_bytes_v8(std::span<const std::uint8_t, 16>(digest.data(), 16)));
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) {
    return 0;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const auto whole = static_cast<std::uint64_t>(seconds.count());
  constexpr std::uint64_t kMax = UINT64_MAX;
  // Tests by division, since the product itself could wrap. In range, 1.234567 s splits into 1 and
  // 234 and gives 1 * 1000 + 234 = 1234.
  if (whole > (kMax - static_cast<std::uint64_t>(millis)) / 1000) {
    return kMax;
  }
  return whole * 1000 + static_cast<std::uint64_t>(millis);
}

std::optional<ActivationEnvelope> make_deep_link_activation(const DeepLinkOutcome& outcome) {
  const auto* open = std::get_if<OpenOutcome>(&outcome);
  if (open == nullptr) {
    return std::nullopt;
  }
  return ActivationEnvelope{deep_link_activation_id(open->path), ActivationKind::kDeepLink,
                            unix_ms(std::chrono::system_clock::now()), PathTarget{open->path}};
}

}  // namespace pelliward
