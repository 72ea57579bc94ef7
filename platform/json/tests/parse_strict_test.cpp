/*
 * Pins down which texts parse_strict accepts and which error kind it gives for the others. A table
 * of cases runs through one parameterized test that compares only the outcome and the kind, not
 * the message. A separate test looks at how accepted text is stored: number types, member order
 * and unescaped strings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/json/reader.hpp"

namespace platform::json {
namespace {

using namespace std::string_literals;

struct ParseCase {
  // An owning string, so that a case can contain NUL bytes; such literals carry the s suffix,
  // which keeps their full length.
  std::string text;
  std::optional<ReadErrorKind> error;  // nullopt: accepted
};

// GoogleTest calls this to print a parameter. Some cases hold invalid UTF-8, on which dump()
// throws by default; the replace handler avoids that, and the ASCII-only output keeps control and
// non-ASCII bytes readable.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << Value(c.text).dump(-1, ' ', true, Value::error_handler_t::replace);
}

// {"m0":0,...} with `count` members named m0, m1, ..., then one more named `last`.
std::string members_then(int count, const std::string& last) {
  // members_then(2, "m0") gives {"m0":0,"m1":0,"m0":1}. The object has count + 1 members, and the
  // last is a repeat exactly when it names one of m0 to m(count - 1); hence "m40" after 40 members
  // is new.
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    text += "\"m" + std::to_string(i) + "\":0,";
  }
  return text + "\"" + last + "\":1}";
}

class JsonParseStrictTest : public testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseStrictTest, AcceptsOrRefuses) {
  const auto& [text, expected] = GetParam();
  const auto result = parse_strict(text);
  if (!expected) {
    // The streamed message is evaluated only when the check fails, so error() is not touched on a
    // result that holds a value.
    EXPECT_TRUE(result.has_value()) << result.error().message;
  } else {
    // ASSERT rather than EXPECT: the next line calls error(), which is valid only when there is no
    // value.
    ASSERT_FALSE(result.has_value()) << result->dump();
    EXPECT_EQ(result.error().kind, *expected) << result.error().message;
  }
}

// Some expected kinds are easy to misjudge. "01" is a complete 0 followed by trailing text, not a
// syntax error. A NUL after a complete value is a syntax error, whereas a no-break space there
// counts as trailing text. Depth counts arrays and objects together: kMaxParseDepth nested arrays
// pass, but the same arrays inside one object are a level too deep.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParseStrictTest,
    testing::Values(
        ParseCase{R"({"a":1})", std::nullopt}, ParseCase{" \t\r\n{\"a\":1} \t\r\n", std::nullopt},
        ParseCase{"\"x\"", std::nullopt}, ParseCase{"0", std::nullopt},
        ParseCase{"null", std::nullopt},
        // The same name in different objects is not a duplicate.
        ParseCase{R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", std::nullopt},
        ParseCase{R"({"a":1,"a":1})", ReadErrorKind::kDuplicateMember},
        ParseCase{R"({"x":{"a":1,"b":2,"a":3}})", ReadErrorKind::kDuplicateMember},
        ParseCase{R"([{"ok":1},{"b":1,"b":1}])", ReadErrorKind::kDuplicateMember},
        ParseCase{R"({"a":{},"a":[]})", ReadErrorKind::kDuplicateMember},
        // Small objects and large ones are checked in different ways; a repeat counts in both,
        // also of a name given long before.
        ParseCase{members_then(15, "m0"), ReadErrorKind::kDuplicateMember},
        ParseCase{members_then(16, "m0"), ReadErrorKind::kDuplicateMember},
        ParseCase{members_then(16, "m15"), ReadErrorKind::kDuplicateMember},
        ParseCase{members_then(40, "m1"), ReadErrorKind::kDuplicateMember},
        ParseCase{members_then(40, "m39"), ReadErrorKind::kDuplicateMember},
        ParseCase{members_then(40, "m40"), std::nullopt},
        ParseCase{"{} x", ReadErrorKind::kTrailingText},
        ParseCase{"{}{}", ReadErrorKind::kTrailingText},
        ParseCase{"1 2", ReadErrorKind::kTrailingText},
        ParseCase{"[]]", ReadErrorKind::kTrailingText},
        ParseCase{"{}\xC2\xA0", ReadErrorKind::kTrailingText},  // no-break space
        // A NUL byte must not end the input early.
        ParseCase{"{}\0"s, ReadErrorKind::kSyntax}, ParseCase{"[1]\0]"s, ReadErrorKind::kSyntax},
        ParseCase{"\"a\0\""s, ReadErrorKind::kSyntax}, ParseCase{"", ReadErrorKind::kSyntax},
        ParseCase{" \n", ReadErrorKind::kSyntax}, ParseCase{"\v{}", ReadErrorKind::kSyntax},
        ParseCase{"\f{}", ReadErrorKind::kSyntax},
        ParseCase{"\xEF\xBB\xBF{}", ReadErrorKind::kSyntax},  // byte-order mark
        ParseCase{"/*c*/{}", ReadErrorKind::kSyntax}, ParseCase{"{'a':1}", ReadErrorKind::kSyntax},
        ParseCase{R"({"a":1,})", ReadErrorKind::kSyntax},
        ParseCase{"01", ReadErrorKind::kTrailingText}, ParseCase{"NaN", ReadErrorKind::kSyntax},
        ParseCase{"[1,2", ReadErrorKind::kSyntax},
        ParseCase{R"("\ud800")", ReadErrorKind::kSyntax},  // lone surrogate escape
        ParseCase{"\"\x01\"", ReadErrorKind::kSyntax},     // raw control character
        ParseCase{"\"\xFF\"", ReadErrorKind::kInvalidUtf8},
        ParseCase{"\"\xC0\xAF\"", ReadErrorKind::kInvalidUtf8},          // overlong "/"
        ParseCase{"\"\xED\xA0\x80\"", ReadErrorKind::kInvalidUtf8},      // encoded surrogate
        ParseCase{"\"\xE2\x82\"", ReadErrorKind::kInvalidUtf8},          // truncated
        ParseCase{"\"\xF4\x90\x80\x80\"", ReadErrorKind::kInvalidUtf8},  // above U+10FFFF
        ParseCase{std::string(kMaxParseDepth, '[') + std::string(kMaxParseDepth, ']'),
                  std::nullopt},
        ParseCase{std::string(kMaxParseDepth + 1, '[') + std::string(kMaxParseDepth + 1, ']'),
                  ReadErrorKind::kTooDeep},
        ParseCase{
            R"({"a":)" + std::string(kMaxParseDepth, '[') + std::string(kMaxParseDepth, ']') + "}",
            ReadErrorKind::kTooDeep}));

TEST(JsonParseStrict, KeepsNotationMemberOrderAndUnescapedText) {
  // In the raw literal the backslashes reach the parser as JSON escapes. The value of "big" is
  // 2^64, one more than an unsigned 64-bit integer can hold, so it is stored as a float;
  // read_unsigned in read_record.cpp counts on this to report such literals as out of range.
  const auto value = parse_strict(
      R"({"z":1,"f":1.0,"e":1e2,"n":-1,"big":18446744073709551616,"s":"\u00e9\n\"\/","a":0})");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_TRUE((*value)["z"].is_number_unsigned());
  EXPECT_TRUE((*value)["f"].is_number_float());
  EXPECT_TRUE((*value)["e"].is_number_float());
  EXPECT_TRUE((*value)["n"].is_number_integer());
  // is_number_integer() is true for unsigned values as well, so this second check is what shows
  // that -1 is stored as signed.
  EXPECT_FALSE((*value)["n"].is_number_unsigned());
  EXPECT_TRUE((*value)["big"].is_number_float());
  EXPECT_EQ((*value)["s"].get<std::string>(), "\xC3\xA9\n\"/");
  std::string order;
  for (auto it = value->begin(); it != value->end(); ++it) {
    order += it.key() + ",";
  }
  // The names are deliberately out of alphabetical order: a container that sorts its keys would
  // give "a,big,e,f,n,s,z," instead.
  EXPECT_EQ(order, "z,f,e,n,big,s,a,");
}

}  // namespace
}  // namespace platform::json
