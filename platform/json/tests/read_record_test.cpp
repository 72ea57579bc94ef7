/*
 * Runs read_record over JSON texts with constexpr record descriptions and checks either the value
 * it returns or the kind of error it reports. Table rows come from accepts or refuses and share
 * one parameterised body, which compares an accepted value with the parsed normalised text, so
 * member order and the rewriting of arrays into objects are checked in one step. Separate tests
 * cover an open record, a type the reader does not support and the place named in an error
 * message.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/json/reader.hpp"
#include "platform/json/types.hpp"

namespace platform::json {
namespace {

// Shaped like the notification request: two required members, two optional ones at the end.
inline constexpr std::array<Member, 4> kSmallMembers{{
    {.name = "id", .type = &string_type},
    {.name = "port", .type = &uint16_type},
    {.name = "title", .type = &string_or_null_type, .optional = true},
    {.name = "body", .type = &string_or_null_type, .optional = true},
}};
// closed keeps its default here, and the row with "extra" depends on that default refusing
// undeclared members.
inline constexpr RecordType kSmall{.name = "Small", .members = kSmallMembers};

inline constexpr std::array<std::string_view, 2> kModeValues{"register", "rotate"};
inline constexpr EnumType kMode{.name = "Mode", .values = kModeValues};
inline constexpr Type kModeType = enum_of(kMode);
inline constexpr Type kPathConstant = constant_of("path");
// The order of these entries fixes the positional form: ["path",7] reads as kind "path" and at 7.
// Swapping them would change both that form and the member order of the result.
inline constexpr std::array<Member, 2> kInnerMembers{{
    {.name = "kind", .type = &kPathConstant},
    {.name = "at", .type = &uint64_type},
}};
inline constexpr RecordType kInner{.name = "Inner", .members = kInnerMembers};
inline constexpr Type kInnerType = record_of(kInner);
// The 3 is an upper limit, not an exact length: [] and [0,65535] are accepted, [1,2,3,4] is
// refused with kTooManyItems.
inline constexpr Type kPorts = array_of(uint16_type, 3);
inline constexpr Type kInners = array_of(kInnerType);
inline constexpr std::array<Member, 4> kNestedMembers{{
    {.name = "ports", .type = &kPorts},
    {.name = "inner", .type = &kInnerType},
    {.name = "mode", .type = &kModeType},
    {.name = "more", .type = &kInners, .optional = true},
}};
inline constexpr RecordType kNested{.name = "Nested", .members = kNestedMembers};

// normalised selects the branch of the test body: when it is set, error is not looked at, so
// accepts can leave error at its default. record is not owned and has to outlive the test run.
struct RecordCase {
  const RecordType* record;
  std::string text;
  std::optional<std::string> normalised;         // accepted: the object form it reads as
  ReadErrorKind error = ReadErrorKind::kSyntax;  // refused: why
};

RecordCase accepts(const RecordType& record, std::string text, std::string normalised) {
  return {&record, std::move(text), std::move(normalised)};
}
RecordCase refuses(const RecordType& record, std::string text, ReadErrorKind kind) {
  return {&record, std::move(text), std::nullopt, kind};
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Dumping the text
// as a JSON string keeps control characters escaped, and the replace handler keeps dump from
// throwing when the text is not valid UTF-8.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.record->name << ' '
      << Value(c.text).dump(-1, ' ', true, Value::error_handler_t::replace);
}

class JsonReadRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(JsonReadRecordTest, ReadsOrRefuses) {
  const RecordCase& c = GetParam();
  const auto result = read_record(c.text, *c.record);
  if (c.normalised) {
    // The streamed message is evaluated only when the assertion fails, so error() is reached only
    // on a result that holds an error. A failure also leaves the test before *result is read.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Value equality of ordered_json is order-sensitive: this checks declaration order too.
    EXPECT_EQ(*result, Value::parse(*c.normalised)) << result->dump();
  } else {
    ASSERT_FALSE(result.has_value()) << result->dump();
    EXPECT_EQ(result.error().kind, c.error) << result.error().message;
  }
}

constexpr auto kTrailing = ReadErrorKind::kTrailingText;
constexpr auto kDuplicate = ReadErrorKind::kDuplicateMember;
constexpr auto kCount = ReadErrorKind::kWrongElementCount;
constexpr auto kRange = ReadErrorKind::kOutOfRange;
constexpr auto kNotInteger = ReadErrorKind::kNotInteger;
constexpr auto kType = ReadErrorKind::kWrongType;
constexpr auto kUndeclared = ReadErrorKind::kUndeclaredMember;
constexpr auto kMissing = ReadErrorKind::kMissingMember;
constexpr auto kValue = ReadErrorKind::kNotAllowedValue;
constexpr auto kTooMany = ReadErrorKind::kTooManyItems;

// The written form of a number counts, not just its value: 65535 fits port, 65536 and -1 are out
// of range, but 1.0 and 1e2 are refused as non-integers although they are whole. A null title is
// kept as a member, while an omitted one stays absent. In positional form two to four elements
// fit, and null holds the place of title so that "b" lands in body.
INSTANTIATE_TEST_SUITE_P(
    Small, JsonReadRecordTest,
    testing::Values(
        accepts(kSmall, R"({"port":1,"id":"a"})", R"({"id":"a","port":1})"),
        accepts(kSmall, " \r\n\t{\"id\":\"a\",\"port\":1,\"title\":null} ",
                R"({"id":"a","port":1,"title":null})"),
        accepts(kSmall, R"({"id":"\u0041\"\\","port":65535})", R"({"id":"A\"\\","port":65535})"),
        refuses(kSmall, R"({"id":"a","port":1} x)", kTrailing),
        refuses(kSmall, R"({"id":"a","port":1}{})", kTrailing),
        refuses(kSmall, R"({"id":"a","id":"a","port":1})", kDuplicate),
        refuses(kSmall, R"({"id":"a","port":1,"extra":1})", kUndeclared),
        refuses(kSmall, R"({"port":1})", kMissing), refuses(kSmall, R"({"id":"a"})", kMissing),
        refuses(kSmall, R"({"id":"a","port":65536})", kRange),
        refuses(kSmall, R"({"id":"a","port":-1})", kRange),
        refuses(kSmall, R"({"id":"a","port":1.0})", kNotInteger),
        refuses(kSmall, R"({"id":"a","port":1e2})", kNotInteger),
        refuses(kSmall, R"({"id":"a","port":"1"})", kType),
        refuses(kSmall, R"({"id":"a","port":true})", kType),
        refuses(kSmall, R"({"id":5,"port":1})", kType),
        refuses(kSmall, R"({"id":null,"port":1})", kType),
        refuses(kSmall, R"({"id":"a","port":1,"title":1})", kType),
        refuses(kSmall, R"("a")", kType), refuses(kSmall, "null", kType),
        // Positional form: declaration order, optional members at the end may be left off.
        accepts(kSmall, R"(["a",1])", R"({"id":"a","port":1})"),
        accepts(kSmall, R"(["a",1,"t"])", R"({"id":"a","port":1,"title":"t"})"),
        accepts(kSmall, R"(["a",1,null,"b"])", R"({"id":"a","port":1,"title":null,"body":"b"})"),
        refuses(kSmall, "[]", kCount), refuses(kSmall, R"(["a"])", kCount),
        refuses(kSmall, R"(["a",1,"t","b","x"])", kCount), refuses(kSmall, R"([1,"a"])", kType),
        refuses(kSmall, R"(["a",65536])", kRange)));

// 18446744073709551615 is the largest uint64 value and must survive exactly; one more is out of
// range. A shortage is reported by the form used: the array ["path"] gives kWrongElementCount, the
// object {"at":1} gives kMissingMember. The two items of "more" mix both forms within one array.
INSTANTIATE_TEST_SUITE_P(
    Nested, JsonReadRecordTest,
    testing::Values(
        accepts(
            kNested,
            R"({"ports":[0,65535],"inner":{"kind":"path","at":18446744073709551615},"mode":"rotate"})",
            R"({"ports":[0,65535],"inner":{"kind":"path","at":18446744073709551615},"mode":"rotate"})"),
        // Nested positional records are normalised as well.
        accepts(
            kNested, R"([[],["path",7],"register",[["path",1],{"at":2,"kind":"path"}]])",
            R"({"ports":[],"inner":{"kind":"path","at":7},"mode":"register","more":[{"kind":"path","at":1},{"kind":"path","at":2}]})"),
        refuses(kNested,
                R"({"ports":[],"inner":{"kind":"path","at":18446744073709551616},"mode":"rotate"})",
                kRange),
        refuses(kNested, R"({"ports":[],"inner":{"kind":"path","at":-1},"mode":"rotate"})", kRange),
        refuses(kNested, R"({"ports":[],"inner":{"kind":"path","at":1.5},"mode":"rotate"})",
                kNotInteger),
        refuses(kNested, R"({"ports":[1,"2"],"inner":["path",1],"mode":"rotate"})", kType),
        refuses(kNested, R"({"ports":[1,70000],"inner":["path",1],"mode":"rotate"})", kRange),
        refuses(kNested, R"({"ports":[1,2,3,4],"inner":["path",1],"mode":"rotate"})", kTooMany),
        refuses(kNested, R"({"ports":{},"inner":["path",1],"mode":"rotate"})", kType),
        refuses(kNested, R"({"ports":[],"inner":["other",1],"mode":"rotate"})", kValue),
        refuses(kNested, R"({"ports":[],"inner":["path",1],"mode":"Rotate"})", kValue),
        refuses(kNested, R"({"ports":[],"inner":["path",1],"mode":1})", kType),
        refuses(kNested, R"({"ports":[],"inner":{"kind":"path","at":1,"x":0},"mode":"rotate"})",
                kUndeclared),
        refuses(kNested,
                R"({"ports":[],"inner":{"kind":"path","kind":"path","at":1},"mode":"rotate"})",
                kDuplicate),
        refuses(kNested, R"({"ports":[],"inner":["path"],"mode":"rotate"})", kCount),
        refuses(kNested, R"({"ports":[],"inner":["path",1],"mode":"rotate","more":[{"at":1}]})",
                kMissing)));

// "extra" comes first in the text and is dropped without an error. The result still follows
// declaration order, so kind precedes at although the text has them the other way round.
TEST(JsonReadRecord, OpenRecordDropsUndeclaredMembers) {
  constexpr RecordType kOpen{.name = "Open", .closed = false, .members = kInnerMembers};
  const auto result = read_record(R"({"extra":[1],"at":3,"kind":"path"})", kOpen);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, Value::parse(R"({"kind":"path","at":3})"));
}

TEST(JsonReadRecord, RefusesWhatItCannotRead) {
  // These locals are static because a constexpr object may hold only addresses of objects with
  // static storage duration. The text below would fit the single variant, so the refusal comes
  // from the union type itself.
  static constexpr std::array<const RecordType*, 1> kVariants{&kInner};
  static constexpr UnionType kEither{.name = "Either", .variants = kVariants};
  static constexpr Type kEitherType = union_of(kEither);
  static constexpr std::array<Member, 1> kMembers{{{.name = "u", .type = &kEitherType}}};
  constexpr RecordType kWithUnion{.name = "WithUnion", .members = kMembers};
  const auto result = read_record(R"({"u":{"kind":"path","at":1}})", kWithUnion);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ReadErrorKind::kUnsupportedType);
}

TEST(JsonReadRecord, ErrorNamesWhereItFailed) {
  const auto result =
      read_record(R"({"ports":[1,"x"],"inner":["path",1],"mode":"rotate"})", kNested);
  ASSERT_FALSE(result.has_value());
  // The index counts from zero: 1 is read, then "x" fails as element [1]. Searching for a
  // substring leaves the rest of the message free to change.
  EXPECT_NE(result.error().message.find("member \"ports\": [1]"), std::string::npos)
      << result.error().message;
}

}  // namespace
}  // namespace platform::json
