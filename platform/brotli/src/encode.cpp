/*
 * Compresses a whole buffer into one complete Brotli stream, refusing a bad quality before any
 * encoder is created. The parameters have to be set before the first compress call, since the
 * encoder does not accept them afterwards. The output vector grows as chunks are drained, and a
 * unique_ptr releases the encoder state on every return.
 */
#include <brotli/encode.h>
#include <fmt/format.h>

#include <array>
#include <memory>

#include "platform/brotli.hpp"

namespace platform::brotli {
namespace {

struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const noexcept { BrotliEncoderDestroyInstance(state); }
};
using Encoder = std::unique_ptr<BrotliEncoderState, EncoderDeleter>;

constexpr std::size_t kChunkSize = std::size_t{16} * 1024;

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> compress(std::span<const std::uint8_t> plain,
                                                         int quality) {
  if (quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) {
    return std::unexpected(Error{fmt::format("Brotli quality {} is outside {}..{}", quality,
                                             BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY)});
  }
  const Encoder encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  // The null test comes first so that no parameter is set on a missing encoder. The size hint is
  // 32 bits wide, so larger inputs are capped at UINT32_MAX; the true length still reaches the
  // encoder through available_in.
  if (!encoder ||
      BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY,
                                static_cast<std::uint32_t>(quality)) == BROTLI_FALSE ||
      BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT,
                                static_cast<std::uint32_t>(std::min<std::size_t>(
                                    plain.size(), UINT32_MAX))) == BROTLI_FALSE) {
    return std::unexpected(Error{"cannot set up a Brotli encoder"});
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, kChunkSize> chunk{};
  const std::uint8_t* next_in = plain.data();
  std::size_t available_in = plain.size();
  // The whole input is in hand, so one FINISH pass, drained chunk by chunk, makes the stream.
  while (BrotliEncoderIsFinished(encoder.get()) == BROTLI_FALSE) {
    // The encoder moves both values as it writes, so each round must point them back at an empty
    // chunk.
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    if (BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                    &available_out, &next_out, nullptr) == BROTLI_FALSE) {
      return std::unexpected(Error{"Brotli encoding failed"});
    }
    // If available_out falls to 6384, then 16384 - 6384 = 10000 bytes were written, and only those
    // are appended.
    out.insert(out.end(), chunk.begin(),
               chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() - available_out));
  }
  return out;
}

}  // namespace platform::brotli
