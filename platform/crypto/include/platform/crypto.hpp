// Hashing, message authentication, hex text and OS randomness over libsodium and getentropy.
// Every function here is safe to call from any thread; the incremental classes are not shared
// between threads without the caller's own lock, and a moved-from one may only be assigned to or
// destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

struct Error {
  std::string message;
};

inline constexpr std::size_t kSha256Size = 32;
using Digest = std::array<std::uint8_t, kSha256Size>;

// The bytes of a text, without copying, for the byte-span functions below.
[[nodiscard]] inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SHA-256 fed incrementally. finish() returns the digest and starts over, so one object can hash
// several messages in turn.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text) { update(bytes_of(text)); }
  [[nodiscard]] Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-SHA-256 (RFC 2104) fed incrementally, keyed once with a key of any length (keys longer than
// the 64-byte block are hashed first). finish() returns the tag and returns to the freshly keyed
// state, so one object can sign several messages with the same key. Key material held inside is
// wiped on destruction.
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const std::uint8_t> key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text) { update(bytes_of(text)); }
  [[nodiscard]] Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

[[nodiscard]] Digest sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Digest hmac_sha256(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> message);

// Compares in time that depends only on the length; spans of different lengths are unequal.
[[nodiscard]] bool constant_time_equal(std::span<const std::uint8_t> a,
                                       std::span<const std::uint8_t> b) noexcept;

// Overwrites the bytes with zeros in a way the compiler does not drop (key material).
void wipe(std::span<std::uint8_t> bytes) noexcept;

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
// Strict inverse of hex_encode: an even number of 0-9 and a-f only (upper case is refused).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> hex_decode(std::string_view text);

// Fills the whole span from the OS cryptographic random source (getentropy, 256 bytes per call).
// On failure part of the span may be left as it was; the error carries errno's text.
[[nodiscard]] std::expected<void, Error> random_bytes(std::span<std::uint8_t> out);

}  // namespace platform::crypto
