#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto.hpp"

namespace platform::crypto {
namespace {

TEST(Hex, EveryByteRoundTripsThroughLowerCase) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  const std::string text = hex_encode(all);
  ASSERT_EQ(text.size(), 512U);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(text.size() - 6), "fdfeff");
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  const auto back = hex_decode(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, all);
  ASSERT_TRUE(hex_decode("").has_value());
  EXPECT_TRUE(hex_decode("")->empty());
}

TEST(Hex, DecodeRefusesAnythingButEvenLowerCaseHex) {
  const std::vector<std::string> refused = {
      "0",                    // odd length
      "abc",                  // odd length
      "0A",                   // upper case
      "Ff",                   // upper case first
      "0g",                   // not hex
      "g0",                   // not hex, first digit
      " 0",                   // whitespace
      "00 ",                  // odd with trailing space
      "0x00",                 // prefix
      "-1",                   // sign
      std::string("0\0", 2),  // embedded NUL
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    const auto result = hex_decode(text);
    EXPECT_FALSE(result.has_value());
  }
}

TEST(RandomBytes, FillsBeyondOneGetentropyCallAndDiffers) {
  // 600 bytes needs three calls of at most 256; the last, short chunk must be written too.
  std::vector<std::uint8_t> first(600, 0);
  std::vector<std::uint8_t> second(600, 0);
  ASSERT_TRUE(random_bytes(first).has_value());
  ASSERT_TRUE(random_bytes(second).has_value());
  const auto all_zero = [](std::span<const std::uint8_t> s) {
    return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; });
  };
  const std::span<const std::uint8_t> f(first);
  // Each chunk's 64 bytes being zero by chance has probability 2^-512.
  EXPECT_FALSE(all_zero(f.subspan(0, 64)));
  EXPECT_FALSE(all_zero(f.subspan(256, 64)));
  EXPECT_FALSE(all_zero(f.subspan(536, 64)));
  EXPECT_NE(first, second);
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(random_bytes(none).has_value());
}

}  // namespace
}  // namespace platform::crypto
