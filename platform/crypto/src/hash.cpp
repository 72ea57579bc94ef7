#include <sodium.h>

#include "platform/crypto.hpp"
#include "sodium_init.hpp"

namespace platform::crypto {

static_assert(crypto_hash_sha256_BYTES == kSha256Size);
static_assert(crypto_auth_hmacsha256_BYTES == kSha256Size);

struct Sha256::State {
  crypto_hash_sha256_state sha{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  detail::ensure_sodium();
  crypto_hash_sha256_init(&state_->sha);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  crypto_hash_sha256_update(&state_->sha, bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  Digest out{};
  crypto_hash_sha256_final(&state_->sha, out.data());
  crypto_hash_sha256_init(&state_->sha);
  return out;
}

struct HmacSha256::State {
  // The state right after keying, kept so finish() can start the next message without the key.
  crypto_auth_hmacsha256_state keyed{};
  crypto_auth_hmacsha256_state running{};

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Both states are derived from the key; a leaked copy would let anyone sign.
  ~State() {
    sodium_memzero(&keyed, sizeof keyed);
    sodium_memzero(&running, sizeof running);
  }
};

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) : state_(std::make_unique<State>()) {
  detail::ensure_sodium();
  // Any key length is accepted: longer than one block is hashed first, as RFC 2104 says.
  crypto_auth_hmacsha256_init(&state_->keyed, key.data(), key.size());
  state_->running = state_->keyed;
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::update(std::span<const std::uint8_t> bytes) {
  crypto_auth_hmacsha256_update(&state_->running, bytes.data(), bytes.size());
}

Digest HmacSha256::finish() {
  Digest out{};
  crypto_auth_hmacsha256_final(&state_->running, out.data());
  state_->running = state_->keyed;
  return out;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  detail::ensure_sodium();
  Digest out{};
  crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
  return out;
}

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  HmacSha256 mac(key);
  mac.update(message);
  return mac.finish();
}

}  // namespace platform::crypto
