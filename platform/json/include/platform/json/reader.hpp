#pragma once

// Strict JSON reading: one value, nothing but JSON white space around it, no duplicate member
// names, valid UTF-8, bounded depth; and typed reading of a record against its description.
// Nothing here throws; every failure is a ReadError whose text is for diagnostics only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json/types.hpp"

namespace platform::json {

// Members keep the order in which they were read (or, for read_record, declared).
// Numbers keep their notation: written with a fraction or an exponent they are floats
// (is_number_float()), otherwise integers (is_number_integer()); an integer literal too large
// for 64 bits is a float too.
using Value = nlohmann::ordered_json;

// Deepest nesting of arrays and objects parse_strict accepts; callers bound requests lower.
inline constexpr std::size_t kMaxParseDepth = 64;

enum class ReadErrorKind : std::uint8_t {
  kSyntax,             // not JSON, empty, or a byte-order mark / other character around the value
  kTrailingText,       // something other than white space after the value
  kInvalidUtf8,        // the text is not valid UTF-8
  kDuplicateMember,    // a member name given twice in one object
  kTooDeep,            // nesting beyond kMaxParseDepth
  kWrongType,          // a value of the wrong JSON type
  kUndeclaredMember,   // a member a closed record does not declare
  kMissingMember,      // a required member left out
  kWrongElementCount,  // positional form with fewer or more elements than allowed
  kNotInteger,         // an integer member written with a fraction or an exponent
  kOutOfRange,         // an integer outside the member's range
  kNotAllowedValue,    // a string outside its enum / constant, an integer outside its list
  kTooManyItems,       // an array longer than its maxItems
  kUnsupportedType,    // the description asks for something the reader does not read (a union)
  kInternal,           // out of memory or another unexpected failure
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::kSyntax;
  std::string message;  // diagnostics only; never shown to the page
};

// Reads exactly one JSON value from `text`. Space, tab, LF and CR may surround it. `max_depth`
// (at most kMaxParseDepth) bounds the nesting, for a value that stands inside another.
[[nodiscard]] std::expected<Value, ReadError> parse_strict(std::string_view text,
                                                           std::size_t max_depth = kMaxParseDepth);

// Receives the events of one JSON text (nlohmann's SAX interface).
using EventHandler = nlohmann::json_sax<Value>;

// Hands the events of one JSON text to `handler`, for readers that keep only part of a text.
// The text rules are parse_strict's (valid UTF-8, no byte-order mark, nothing but white space
// around the value); nesting depth and duplicate member names are the handler's to judge.
// Fails with kSyntax (and nlohmann's description) on a syntax error, or with kWrongType when
// the handler refused an event by returning false.
[[nodiscard]] std::expected<void, ReadError> read_events(std::string_view text,
                                                         EventHandler& handler);

// Typed read of a whole text as `record`: parse_strict, then read_record_value.
[[nodiscard]] std::expected<Value, ReadError> read_record(std::string_view text,
                                                          const RecordType& record);

// Checks an already parsed value against `record` and returns it in object form: members in
// declaration order, optional members that were left out absent. Accepts the object form and the
// positional form (an array of the member values in declaration order; optional members at the
// end may be left off). Nested records and arrays are checked (and normalised) recursively.
// Undeclared members of an open record are dropped. A value parsed by anything other than
// parse_strict may have lost duplicate members already.
[[nodiscard]] std::expected<Value, ReadError> read_record_value(const Value& value,
                                                                const RecordType& record);

}  // namespace platform::json
