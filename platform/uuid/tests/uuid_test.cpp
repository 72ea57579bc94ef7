/*
 * Checks UUID parsing against fixed accepted and refused texts, then the canonical text, the
 * version and variant bits of both makers, and hashing. The tests share only one constant byte
 * array, so they can run in any order.
 */
#include "platform/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform::uuid {
namespace {

// The bytes of 123e4567-e89b-12d3-a456-426614174000 in text order, so the first pair of digits is
// byte 0.
constexpr std::array<std::uint8_t, 16> kExpectedBytes = {
    0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

TEST(UuidParse, FourFormsInEitherCaseGiveTheSameValue) {
  const std::vector<std::string> forms = {
      "123e4567e89b12d3a456426614174000",
      "123E4567E89B12D3A456426614174000",
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "123e4567-E89B-12d3-A456-426614174000",  // mixed case
      "{123e4567-e89b-12d3-a456-426614174000}",
      "{123E4567-E89B-12D3-A456-426614174000}",
      "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
      "urn:uuid:123E4567-E89B-12D3-A456-426614174000",
  };
  for (const auto& text : forms) {
    SCOPED_TRACE(text);
    const auto id = parse(text);
    // ASSERT leaves the test at the first refused form, because the lines below dereference the
    // result.
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->bytes, kExpectedBytes);
    // Whatever form went in, the text that comes out is lower case with hyphens and without braces
    // or prefix.
    EXPECT_EQ(to_string(*id), "123e4567-e89b-12d3-a456-426614174000");
  }
}

// Some entries fail on length alone, such as 31 digits or a URN over 32 digits (9 + 32 = 41).
// Others have an accepted length and must fail on content: with the hyphen one place late, the
// text still has 36 characters but index 8 holds "e". The entry with a NUL passes its length
// explicitly, since a plain literal would end at the NUL and test only 35 characters.
TEST(UuidParse, RefusesNearMisses) {
  const std::vector<std::string> refused = {
      "",
      "123e4567e89b12d3a45642661417400",                         // 31 digits
      "123e4567e89b12d3a4564266141740001",                       // 33 digits
      "123e4567-e89b-12d3-a456-42661417400",                     // hyphenated, one short
      "123e4567-e89b-12d3-a456-4266141740000",                   // hyphenated, one long
      "123e4567e-89b-12d3-a456-426614174000",                    // hyphen one place late
      "123e456-7e89b-12d3-a456-426614174000",                    // hyphen one place early
      "123e4567-e89b12d3-a456-4266-14174000",                    // groups moved
      "123e4567-e89b-12d3-a456_426614174000",                    // wrong separator
      "{123e4567e89b12d3a456426614174000}",                      // braces around 32 digits
      "{123e4567-e89b-12d3-a456-426614174000",                   // missing closing brace
      "123e4567-e89b-12d3-a456-426614174000}",                   // missing opening brace
      "{{123e4567-e89b-12d3-a456-426614174000}",                 // unbalanced
      "(123e4567-e89b-12d3-a456-426614174000)",                  // other brackets
      "URN:UUID:123e4567-e89b-12d3-a456-426614174000",           // the prefix is lower case only
      "urn:UUID:123e4567-e89b-12d3-a456-426614174000",           // partly upper-case prefix
      "urn:uuid:123e4567e89b12d3a456426614174000",               // URN over 32 digits
      "urn:uuid:{123e4567-e89b-12d3-a456-426614174000}",         // URN around braces
      "uuid:123e4567-e89b-12d3-a456-426614174000",               // partial prefix
      "123g4567-e89b-12d3-a456-426614174000",                    // non-hex digit
      "123e4567e89b12d3a45642661417400z",                        // non-hex last digit
      " 123e4567-e89b-12d3-a456-426614174000",                   // leading space
      "123e4567-e89b-12d3-a456-426614174000\n",                  // trailing newline
      "123e4567-e89b-12d3-a456-42661417 000",                    // inner space
      "+23e4567-e89b-12d3-a456-426614174000",                    // sign where a digit belongs
      std::string("123e4567-e89b-12d3-a456-42661417400\0", 36),  // NUL as a digit
  };
  // EXPECT rather than ASSERT keeps the loop going, so one run reports each text that was wrongly
  // accepted, named by the trace.
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text).has_value());
  }
}

TEST(UuidText, RoundTripsLowerCaseForEveryNibble) {
  Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    id.bytes[i] = static_cast<std::uint8_t>(i * 0x11U);  // 00, 11, ..., ff: every hex digit
  }
  const std::string text = to_string(id);
  // Comparing with a fixed text before parsing it back means that matching mistakes in to_string
  // and parse cannot cancel out.
  EXPECT_EQ(text, "00112233-4455-6677-8899-aabbccddeeff");
  const auto back = parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, id);
}

TEST(UuidRandom, HasVersion4VariantAndDiffers) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = random_v4();
    ASSERT_TRUE(id.has_value()) << id.error().message;
    EXPECT_EQ(id->version(), 4U);
    // The mask keeps the top two bits of byte 8, which must be binary 10; the low six bits stay
    // random.
    EXPECT_EQ(id->bytes[8] & 0xC0U, 0x80U);
    const std::string text = to_string(*id);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), the high half of byte 6.
    EXPECT_EQ(text[14], '4');
    // insert reports false for a value already in the set, so a source that repeats itself within
    // 64 draws fails here.
    EXPECT_TRUE(seen.insert(*id).second) << "repeated draw " << text;
  }
}

TEST(UuidV8, SetsVersionAndVariantAndKeepsEveryOtherBit) {
  // All ones and all zeros show that exactly the six version/variant bits change.
  struct Case {
    std::uint8_t fill;
    std::uint8_t byte6;
    std::uint8_t byte8;
  };
  // With 0xFF, byte 6 becomes 0x0F | 0x80 = 0x8F and byte 8 becomes 0x3F | 0x80 = 0xBF; with 0x00,
  // both become 0x80. The two fills together catch bits wrongly cleared and bits wrongly set.
  for (const Case c : {Case{0xFF, 0x8F, 0xBF}, Case{0x00, 0x80, 0x80}}) {
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.fill));
    std::array<std::uint8_t, 16> input{};
    input.fill(c.fill);
    const Uuid id = from_bytes_v8(input);
    for (std::size_t i = 0; i < input.size(); ++i) {
      const std::uint8_t want = i == 6 ? c.byte6 : i == 8 ? c.byte8 : c.fill;
      EXPECT_EQ(id.bytes[i], want) << "byte " << i;
    }
    EXPECT_EQ(id.version(), 8U);
  }
}

TEST(UuidHash, EqualValuesFromDifferentFormsAreOneKey) {
  std::unordered_set<Uuid> ids;
  ids.insert(*parse("123e4567-e89b-12d3-a456-426614174000"));
  // Braces and upper case vanish in parsing, so this is the same key and the insert must be
  // refused.
  EXPECT_FALSE(ids.insert(*parse("{123E4567-E89B-12D3-A456-426614174000}")).second);
  // Only the last digit differs, which has to be enough to make a second key.
  EXPECT_TRUE(ids.insert(*parse("123e4567-e89b-12d3-a456-426614174001")).second);
  EXPECT_EQ(ids.size(), 2U);
}

}  // namespace
}  // namespace platform::uuid
