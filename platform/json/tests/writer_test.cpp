/*
 * Drives Writer through chains of calls and checks the finished text or the kind of error, then
 * does the same for write_compact and write_compact_sorted on whole values. A Writer is filled
 * first and then moved into finish, which returns the text or the failure. Several tests feed the
 * output back through parse_strict, so they also depend on the reader.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "platform/json/reader.hpp"

namespace platform::json {
namespace {

using namespace std::string_literals;

// Folds a failure into the returned text, so that a plain comparison shows the message. This
// cannot pass by accident, since a written JSON string starts with a quote and not with "error: ".
std::string write_string(std::string_view s) {
  auto text = std::move(Writer().string(s)).finish();
  return text ? *text : "error: " + text.error().message;
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The s suffix on the row with \0 is needed: as a plain literal the string would end at the NUL
  // and be empty instead of three bytes long. DEL, "/" and multi-byte UTF-8 have to pass through
  // unescaped.
  const auto cases = std::to_array<Case>({
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0\x01\x1f"s, R"("\u0000\u0001\u001f")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"run \"between\" runs\n", R"("run \"between\" runs\n")"},
      {"\x7f /</script>", "\"\x7f /</script>\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"", R"("")"},
  });
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(write_string(in), out) << "input bytes: " << Value(in).dump();
  }
}

TEST(JsonWriter, EveryAsciiCharacterMatchesNlohmannAndReadsBack) {
  std::string all;
  // Stops before 0x80 because a lone byte from there on is not valid UTF-8 and would make the
  // writer fail.
  for (int c = 0; c < 0x80; ++c) {
    all.push_back(static_cast<char>(c));
  }
  const std::string written = write_string(all);
  EXPECT_EQ(written, Value(all).dump());
  const auto back = parse_strict(written);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->get<std::string>(), all);
}

TEST(JsonWriter, InvalidUtf8IsAFailureNotText) {
  // In order: a byte that UTF-8 does not use, the surrogate U+D800 encoded as ED A0 80, a two-byte
  // lead with nothing after it, and a stray continuation byte. The last two show that keys and raw
  // text are checked as well as strings.
  const auto cases = std::to_array<std::function<void(Writer&)>>({
      [](Writer& w) { w.string("\xFF"); },
      [](Writer& w) { w.begin_array().string("ok").string("\xED\xA0\x80").end_array(); },
      [](Writer& w) { w.begin_object().key("\xC3").string("v").end_object(); },
      [](Writer& w) { w.begin_array().raw("\"\x80\"").end_array(); },
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Writer writer;
    cases[i](writer);
    // The failure has to be visible before finish is called, even where valid calls such as
    // end_array follow the bad one.
    EXPECT_FALSE(writer.ok()) << "case " << i;
    const auto text = std::move(writer).finish();
    ASSERT_FALSE(text.has_value()) << "case " << i << ": " << *text;
    EXPECT_EQ(text.error().kind, WriteErrorKind::kInvalidUtf8) << "case " << i;
  }
}

TEST(JsonWriter, WritesCompactEnvelopeInGivenOrder) {
  Writer writer;
  // The two integer calls take the lowest signed and the highest unsigned 64-bit value, which no
  // single integer type of that width could hold. Commas and colons come from the writer, also
  // around the raw fragment and the empty array.
  writer.begin_object()
      .key("status")
      .string("failure")
      .key("requestId")
      .string("")
      .key("error")
      .begin_object()
      .key("code")
      .string("INVALID_ARGUMENT")
      .key("retryable")
      .boolean(false)
      .end_object()
      .key("list")
      .begin_array()
      .integer(std::numeric_limits<std::int64_t>::min())
      .unsigned_integer(std::numeric_limits<std::uint64_t>::max())
      .null()
      .raw(R"({"a":[]})")
      .begin_array()
      .end_array()
      .end_array()
      .end_object();
  const auto text = std::move(writer).finish();
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, R"({"status":"failure","requestId":"","error":{"code":"INVALID_ARGUMENT",)"
                   R"("retryable":false},"list":[-9223372036854775808,18446744073709551615,null,)"
                   R"({"a":[]},[]]})");
}

TEST(JsonWriter, CallsThatDoNotFormOneValueFail) {
  // The first two cases, no value at all and an object left open, contain no wrong call and can be
  // detected only at the end. That is why finish is checked here and ok() is not.
  const auto cases = std::to_array<std::function<void(Writer&)>>({
      [](Writer&) {},
      [](Writer& w) { w.begin_object(); },
      [](Writer& w) { w.begin_object().string("no key").end_object(); },
      [](Writer& w) { w.begin_object().key("k").end_object(); },
      [](Writer& w) { w.begin_array().key("k").end_array(); },
      [](Writer& w) { w.begin_array().end_object(); },
      [](Writer& w) { w.end_array(); },
      [](Writer& w) { w.null().null(); },
      [](Writer& w) { w.begin_array().raw("").end_array(); },
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Writer writer;
    cases[i](writer);
    const auto text = std::move(writer).finish();
    ASSERT_FALSE(text.has_value()) << "case " << i << ": " << *text;
    EXPECT_EQ(text.error().kind, WriteErrorKind::kMisuse) << "case " << i;
  }
}

TEST(JsonWriteCompact, KeepsOrderOrSortsBytewise) {
  // Round trip of compact text keeps every byte; the sorted form orders names as unsigned bytes
  // ("\xC3\xA9" after "b", "Z" before "a"), at every level.
  const std::string text =
      R"({"b":1,"\u00e9":[{"y":true,"x":null}],"Z":"s","a":{"d":1.5,"c":-2},"aa":[]})";
  const auto value = parse_strict(text);
  ASSERT_TRUE(value.has_value()) << value.error().message;

  const auto compact = write_compact(*value);
  ASSERT_TRUE(compact.has_value()) << compact.error().message;
  EXPECT_EQ(
      *compact,
      "{\"b\":1,\"\xC3\xA9\":[{\"y\":true,\"x\":null}],\"Z\":\"s\",\"a\":{\"d\":1.5,\"c\":-2},"
      "\"aa\":[]}");

  const auto sorted = write_compact_sorted(*value);
  ASSERT_TRUE(sorted.has_value()) << sorted.error().message;
  EXPECT_EQ(*sorted,
            "{\"Z\":\"s\",\"a\":{\"c\":-2,\"d\":1.5},\"aa\":[],\"b\":1,"
            "\"\xC3\xA9\":[{\"x\":null,\"y\":true}]}");
  const auto again = parse_strict(*sorted);
  ASSERT_TRUE(again.has_value());
  // Value keeps member order, so writing the parsed sorted text without sorting must reproduce it.
  // value_or turns a failed write into a mismatch.
  EXPECT_EQ(write_compact(*again).value_or(""), *sorted);
}

TEST(JsonWriteCompact, RefusesWhatHasNoJsonText) {
  EXPECT_EQ(write_compact(Value(std::nan(""))).error().kind, WriteErrorKind::kNotRepresentable);
  // The infinity sits inside an array next to a valid number, so the check has to reach nested
  // values.
  EXPECT_EQ(
      write_compact(Value::array({1.0, std::numeric_limits<double>::infinity()})).error().kind,
      WriteErrorKind::kNotRepresentable);
  EXPECT_EQ(write_compact_sorted(Value::object({{"k", "\xFF"}})).error().kind,
            WriteErrorKind::kInvalidUtf8);
}

}  // namespace
}  // namespace platform::json
