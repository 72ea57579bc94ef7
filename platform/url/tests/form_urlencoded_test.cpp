/*
 * Checks the form parser and serialiser against fixed byte strings, first each alone and then
 * together. The tables cover splitting at "&" and "=", "+" for a space, broken percent escapes and
 * invalid UTF-8.
 */
#include "platform/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include <array>

namespace platform::url {
namespace {

// Empty pieces between "&" are dropped, yet a lone "=" is a pair of two empty strings. Only the
// first "=" splits, and malformed escapes such as "%zz" and "%4" stay as text.
TEST(FormUrlencoded, Parse) {
  struct Case {
    const char* input;
    std::vector<FormPair> pairs;
  };
  const auto cases = std::to_array<Case>({
      {"", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"&&a&=&", {{"a", ""}, {"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%61%zz=%4", {{"a%zz", "%4"}}},
      {"%26=%3D", {{"&", "="}}},
      {"k=%C3%A9%E2%82%AC", {{"k", "\xC3\xA9\xE2\x82\xAC"}}},
      // Each maximal invalid subsequence is one U+FFFD; the byte after it is read again.
      {"k=%C3%28", {{"k", "\xEF\xBF\xBD("}}},
      {"k=%E2%82", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%F0%80%80", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"k=%ED%A0%80", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"k=\xFF", {{"k", "\xEF\xBF\xBD"}}},
      // Decoded without BOM handling: a leading BOM is data.
      {"%EF%BB%BFk=v", {{"\xEF\xBB\xBFk", "v"}}},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << c.input;
  }
}

TEST(FormUrlencoded, Serialize) {
  const std::vector<FormPair> pairs = {
      {"a b", "c+d"}, {"*-._", "~!'()"}, {"\xC3\xA9", "&=%/?#"}, {"", ""}, {"bad", "\xFF"},
  };
  EXPECT_EQ(serialize_form_urlencoded(pairs),
            "a+b=c%2Bd&*-._=%7E%21%27%28%29&%C3%A9=%26%3D%25%2F%3F%23&=&bad=%EF%BF%BD");
  EXPECT_EQ(serialize_form_urlencoded({}), "");
}

// The name "%41" shows that "%" itself is escaped; otherwise it would read back as "A". Invalid
// UTF-8 is left out because it returns as U+FFFD.
TEST(FormUrlencoded, RoundTrip) {
  const std::vector<FormPair> pairs = {
      {"q", "a b+c&d=e"},
      {"", "only value"},
      {"only name", ""},
      {"%41", "\xF0\x9F\x92\xA9\t\n"},
  };
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace platform::url
