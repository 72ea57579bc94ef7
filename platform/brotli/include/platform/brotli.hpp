// Brotli (RFC 7932) streams: bounded decoding at run time, encoding for tools and tests.
// Thread-safe: every call uses its own coder state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::brotli {

struct Error {
  std::string message;
};

// Decodes one complete stream. Fails, without growing the output past max_output bytes, when the
// stream would decode to more than max_output bytes; also fails on a corrupt or truncated stream
// and on bytes after the end of the stream.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> decompress(
    std::span<const std::uint8_t> compressed, std::size_t max_output);

// Encodes with the given quality (0 fastest to 11 smallest); other qualities are refused.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> compress(
    std::span<const std::uint8_t> plain, int quality);

}  // namespace platform::brotli
