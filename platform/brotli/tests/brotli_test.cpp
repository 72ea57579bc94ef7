#include "platform/brotli.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Records the largest single allocation through operator new, so the bound test can show that a
// refused stream never made its output buffer larger than the caller allowed. The library's
// containers allocate through here; the decoder's own window comes from malloc and is not counted.
namespace {
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

void* operator new(std::size_t size) {
  std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

// Released to match the malloc above (also what a sanitizer's allocator checks). GCC cannot see
// that the pair is replaced consistently when it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace platform::brotli {
namespace {

// Text with repetition and every byte value, so the encoder's matching and literals both run.
std::vector<std::uint8_t> sample(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245U + 12345U;
    out[i] = (i / 64) % 3 == 0 ? static_cast<std::uint8_t>(x >> 24U)
                               : static_cast<std::uint8_t>("abcdefgh"[i % 8]);
  }
  return out;
}

TEST(Brotli, RoundTripsAtSeveralSizesAndQualities) {
  struct Case {
    std::size_t size;
    int quality;
  };
  // 0 bytes, under one decode chunk, and several chunks; fastest, middle and best quality.
  for (const Case c :
       {Case{0, 11}, Case{1, 0}, Case{1000, 5}, Case{200'000, 0}, Case{200'000, 11}}) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes at quality " << c.quality);
    const auto plain = sample(c.size);
    const auto packed = compress(plain, c.quality);
    ASSERT_TRUE(packed.has_value()) << packed.error().message;
    // An exact bound is allowed: the limit is inclusive.
    const auto unpacked = decompress(*packed, plain.size());
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message;
    EXPECT_EQ(*unpacked, plain);
  }
}

TEST(Brotli, RefusesQualityOutOfRange) {
  const auto plain = sample(10);
  EXPECT_FALSE(compress(plain, -1).has_value());
  EXPECT_FALSE(compress(plain, 12).has_value());
}

TEST(Brotli, CorruptTruncatedOrTrailingInputFails) {
  const auto plain = sample(50'000);
  const auto packed = compress(plain, 9);
  ASSERT_TRUE(packed.has_value());
  ASSERT_GT(packed->size(), 16U);

  std::vector<std::uint8_t> truncated(packed->begin(), packed->end() - 8);
  std::vector<std::uint8_t> trailing = *packed;
  trailing.push_back(0);
  // A stream header announcing a window the format does not have: invalid at its first bits.
  const std::vector<std::uint8_t> bad_header = {0x11, 0x00, 0x00, 0x00};
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};

  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* input;
  };
  for (const Case c :
       {Case{"truncated", &truncated}, Case{"trailing byte", &trailing},
        Case{"bad header", &bad_header}, Case{"empty", &empty}, Case{"plain text", &text}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decompress(*c.input, 10 * plain.size()).has_value());
  }

  // Flipping bytes in the middle must never yield the original, whatever the decoder makes of it.
  std::vector<std::uint8_t> flipped = *packed;
  for (std::size_t i = flipped.size() / 4; i < flipped.size() / 2; ++i) {
    flipped[i] = static_cast<std::uint8_t>(flipped[i] ^ 0x5AU);
  }
  const auto decoded = decompress(flipped, 10 * plain.size());
  EXPECT_TRUE(!decoded.has_value() || *decoded != plain);
}

TEST(Brotli, OutputOverTheBoundFailsWithoutAllocatingIt) {
  // 64 MiB of zeros packs into a few hundred bytes: a small input that asks for a large output.
  constexpr std::size_t kPlainSize = 64U << 20U;
  std::vector<std::uint8_t> zeros(kPlainSize, 0);
  const auto packed = compress(zeros, 1);
  ASSERT_TRUE(packed.has_value());
  zeros = {};
  zeros.shrink_to_fit();
  ASSERT_LT(packed->size(), 64U * 1024U);

  constexpr std::size_t kLimit = 1U << 20U;
  g_largest_allocation = 0;
  const auto refused = decompress(*packed, kLimit);
  const std::size_t largest = g_largest_allocation.load();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("more than"), std::string::npos)
      << refused.error().message;
  EXPECT_LE(largest, kLimit);

  // One byte short of the real size is refused; the real size is accepted.
  const auto tiny = compress(sample(100'000), 5);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_FALSE(decompress(*tiny, 99'999).has_value());
  const auto exact = decompress(*tiny, 100'000);
  ASSERT_TRUE(exact.has_value());
  EXPECT_LE(exact->capacity(), 100'000U);
  EXPECT_FALSE(decompress(*tiny, 0).has_value());
}

}  // namespace
}  // namespace platform::brotli
