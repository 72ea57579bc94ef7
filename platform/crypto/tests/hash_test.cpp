/*
 * Checks the hashing and comparison functions against published vectors and against each other.
 * The one-shot results are compared with known hex first, and the HMAC tests then use the one-shot
 * function as the reference for incremental, reused and moved objects. Several tests keep one
 * hasher across messages on purpose, so they also depend on finish() leaving the object ready for
 * the next message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.hpp"

namespace platform::crypto {
namespace {

std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
  // Braces would pick the initializer-list constructor: two elements, not `count` of them.
  // NOLINTNEXTLINE(modernize-return-braced-init-list)
  return std::vector<std::uint8_t>(count, byte);
}

std::vector<std::uint8_t> text_bytes(std::string_view text) {
  const auto bytes = bytes_of(text);
  return {bytes.begin(), bytes.end()};
}

// Both ends are included: counting(0x01, 0x19) gives 25 bytes. The counter is wider than a byte
// because a uint8_t would wrap from 255 to 0 and never end the loop when last is 0xff.
std::vector<std::uint8_t> counting(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> out;
  for (unsigned b = first; b <= last; ++b) {
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

// The length of expected_hex decides how much of the tag is compared, so a truncated vector needs
// no flag of its own.
struct HmacCase {
  const char* name;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> data;
  std::string expected_hex;  // case 5 gives only the first 128 bits
};

// RFC 4231, section 4: test cases 1 to 7.
std::vector<HmacCase> rfc4231_cases() {
  return {
      {"case1", repeated(0x0b, 20), text_bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case2", text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case3", repeated(0xaa, 20), repeated(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case4", counting(0x01, 0x19), repeated(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case5_truncated", repeated(0x0c, 20), text_bytes("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552b"},
      {"case6_long_key", repeated(0xaa, 131),
       text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case7_long_key_and_data", repeated(0xaa, 131),
       text_bytes("This is a test using a larger than block-size key and a larger than block-size "
                  "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
}

TEST(HmacSha256, MatchesEveryRfc4231Vector) {
  for (const auto& c : rfc4231_cases()) {
    SCOPED_TRACE(c.name);
    const std::string tag = hex_encode(hmac_sha256(c.key, c.data));
    // Case 5 lists 32 hex digits, so only the first 16 bytes of its tag are compared; the others
    // list 64 and are compared whole.
    EXPECT_EQ(tag.substr(0, c.expected_hex.size()), c.expected_hex);
  }
}

TEST(HmacSha256, IncrementalEqualsOneShotAtEverySplitAndAfterReuse) {
  for (const auto& c : rfc4231_cases()) {
    SCOPED_TRACE(c.name);
    const Digest expected = hmac_sha256(c.key, c.data);
    HmacSha256 mac(c.key);
    const std::span<const std::uint8_t> data(c.data);
    // One object serves every split: finish() must return it to the freshly keyed state.
    for (std::size_t split = 0; split <= data.size(); ++split) {
      mac.update(data.first(split));
      mac.update(data.subspan(split));
      // Stops at the first mismatch, because the following rounds reuse the same object and would
      // say little once its state is wrong.
      ASSERT_EQ(mac.finish(), expected) << "split at " << split;
    }
  }
}

TEST(HmacSha256, MovedObjectKeepsItsKeyAndPartialMessage) {
  // Copied by value, since the vector returned by the call is gone after this statement and a
  // reference into it would dangle.
  const auto c = rfc4231_cases()[1];
  HmacSha256 first(c.key);
  first.update(std::span<const std::uint8_t>(c.data).first(4));
  // The move comes between two updates, so the new object must take over both the keyed state and
  // the 4 bytes already absorbed. The source is not used again: its state pointer is null after
  // the move.
  HmacSha256 moved(std::move(first));
  moved.update(std::span<const std::uint8_t>(c.data).subspan(4));
  EXPECT_EQ(moved.finish(), hmac_sha256(c.key, c.data));
}

struct ShaCase {
  const char* name;
  std::string message;
  std::string expected_hex;
};

// FIPS 180-4 examples: one block, empty input, and a message whose padding needs a second block.
const std::vector<ShaCase> kShaCases = {
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256, MatchesFipsExamplesOneShotAndIncremental) {
  // Shared by the cases in order, so the digest of the empty message, which gets no update at all,
  // is right only if finish() dropped the "abc" before it.
  Sha256 hasher;
  for (const auto& c : kShaCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_encode(sha256(bytes_of(c.message))), c.expected_hex);
    // Byte by byte through one reused object.
    for (const char ch : c.message) {
      hasher.update(std::string_view(&ch, 1));
    }
    EXPECT_EQ(hex_encode(hasher.finish()), c.expected_hex);
  }
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const std::vector<std::uint8_t> a = {1, 2, 3, 4};
  const std::vector<std::uint8_t> same = {1, 2, 3, 4};
  // Differences at either end catch a comparison that skips the first or the last byte.
  const std::vector<std::uint8_t> last_differs = {1, 2, 3, 5};
  const std::vector<std::uint8_t> first_differs = {0, 2, 3, 4};
  const std::vector<std::uint8_t> prefix = {1, 2, 3};
  const std::vector<std::uint8_t> empty;
  EXPECT_TRUE(constant_time_equal(a, same));
  EXPECT_TRUE(constant_time_equal(empty, empty));
  EXPECT_FALSE(constant_time_equal(a, last_differs));
  EXPECT_FALSE(constant_time_equal(a, first_differs));
  // The first three bytes agree, so only the length check tells these apart; both orders are tried
  // because either argument may be the shorter.
  EXPECT_FALSE(constant_time_equal(a, prefix));
  EXPECT_FALSE(constant_time_equal(prefix, a));
  EXPECT_FALSE(constant_time_equal(empty, a));
}

}  // namespace
}  // namespace platform::crypto
