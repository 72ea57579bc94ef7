/*
 * Decodes an in-memory Brotli stream through a fixed 16 KiB chunk, appending each chunk to the
 * output only once it is known to fit the caller's limit. The loop ends with the whole output, or
 * with an error that discards what was decoded so far. A unique_ptr frees the decoder state on
 * every return.
 */
#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/brotli.hpp"

namespace platform::brotli {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

constexpr std::size_t kChunkSize = std::size_t{16} * 1024;

// Grows the output's capacity to hold `needed` bytes, doubling but never past `limit`, so that a
// refused stream never made the program reserve more than the caller allowed.
void reserve_bounded(std::vector<std::uint8_t>& out, std::size_t needed, std::size_t limit) {
  if (needed <= out.capacity()) {
    return;
  }
  // With full chunks and a limit of 100000, the requests are 16384, 32768, 65536 and then 100000
  // instead of 131072. The caller must have checked that needed is within limit, or the later
  // insert would grow the vector past it.
  out.reserve(std::min(std::max(needed, out.capacity() * 2), limit));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> decompress(std::span<const std::uint8_t> compressed,
                                                           std::size_t max_output) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::unexpected(Error{"cannot create a Brotli decoder"});
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, kChunkSize> chunk{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    if (result == BROTLI_DECODER_RESULT_ERROR) {
      const char* why = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()));
      return std::unexpected(Error{fmt::format("corrupt Brotli stream: {}", why)});
    }
    const std::size_t produced = chunk.size() - available_out;
    // The output never exceeds max_output, so the subtraction cannot wrap. A limit of 0 still
    // admits a stream that decodes to nothing.
    if (produced > max_output - out.size()) {
      return std::unexpected(
          Error{fmt::format("Brotli stream decodes to more than {} bytes", max_output)});
    }
    reserve_bounded(out, out.size() + produced, max_output);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // The decoder stops at the end of its stream and leaves any unread bytes counted here.
      if (available_in != 0) {
        return std::unexpected(
            Error{fmt::format("{} bytes after the end of the Brotli stream", available_in)});
      }
      return out;
    }
    // The first call was already offered all the input, so a request for more means the stream is
    // cut short; empty input ends here too.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return std::unexpected(Error{"truncated Brotli stream"});
    }
    // BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: the chunk was full; go round again.
  }
}

}  // namespace platform::brotli
