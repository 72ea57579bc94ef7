#include "platform/uuid.hpp"

#include <cstring>
#include <utility>

#include "platform/crypto.hpp"

namespace platform::uuid {
namespace {

// Version in the high nibble of byte 6; RFC 4122 variant 10 in the high two bits of byte 8.
Uuid with_version(Uuid id, std::uint8_t version) {
  id.bytes[6] =
      static_cast<std::uint8_t>((id.bytes[6] & 0x0FU) | (static_cast<unsigned>(version) << 4U));
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3FU) | 0x80U);
  return id;
}

}  // namespace

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, id.bytes.data(), sizeof high);
  std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
  // Mix both halves so that ids differing only in one half still spread over the buckets.
  std::uint64_t h = high * 0x9E3779B97F4A7C15ULL;
  h ^= low + 0x7F4A7C159E3779B9ULL + (h << 6U) + (h >> 2U);
  return static_cast<std::size_t>(h);
}

std::string to_string(const Uuid& id) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kDigits[id.bytes[i] >> 4U]);
    out.push_back(kDigits[id.bytes[i] & 0x0FU]);
  }
  return out;
}

std::expected<Uuid, Error> random_v4() {
  Uuid id;
  if (auto filled = crypto::random_bytes(id.bytes); !filled) {
    return std::unexpected(Error{std::move(filled.error().message)});
  }
  return with_version(id, 4);
}

Uuid from_bytes_v8(std::span<const std::uint8_t, 16> bytes) noexcept {
  Uuid id;
  std::memcpy(id.bytes.data(), bytes.data(), id.bytes.size());
  return with_version(id, 8);
}

}  // namespace platform::uuid
