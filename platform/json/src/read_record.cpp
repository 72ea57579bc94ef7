/*
 * Checks a JSON value against a RecordType description and builds a new value holding just the
 * declared members. read_record parses the text and hands the result to read_record_value, which
 * turns exceptions into errors around the recursive work. There read_record_impl picks the object
 * or the positional form, and both pass each member through read_member to read_value, which
 * recurses for arrays and nested records. Both forms produce an object keyed by member name. The
 * first failure ends the read, and its message gains a location at each level on the way out.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "platform/json/reader.hpp"

namespace platform::json {
namespace {

using Result = std::expected<Value, ReadError>;

std::unexpected<ReadError> error(ReadErrorKind kind, std::string message) {
  return std::unexpected(ReadError{kind, std::move(message)});
}

// Names where in the value a failure sits, outermost first.
Result within(Result result, std::string_view where) {
  // The innermost call adds its prefix first, so outer names end up in front, as in: member
  // "items": [2]: expected a string, found null. A successful result passes through unchanged.
  if (!result) {
    result.error().message = fmt::format("{}: {}", where, result.error().message);
  }
  return result;
}

std::string_view json_type_name(const Value& v) {
  return v.type_name();
}

Result wrong_type(const Value& v, std::string_view expected) {
  return error(ReadErrorKind::kWrongType,
               fmt::format("expected {}, found {}", expected, json_type_name(v)));
}

// Unsigned integers must be written in integer notation and lie within 0..max.
Result read_unsigned(const Value& v, std::uint64_t max, std::span<const std::uint16_t> allowed) {
  std::uint64_t n = 0;
  // Test unsigned first: is_number_integer() is also true for unsigned values, and reading one
  // above the signed maximum as int64 would turn it negative.
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    // The parser stores non-negative literals as unsigned, but a Value built in code from a plain
    // int is signed, so a non-negative number can still arrive here.
    const auto signed_value = v.get<std::int64_t>();
    if (signed_value < 0) {
      return error(ReadErrorKind::kOutOfRange, fmt::format("{} is negative", signed_value));
    }
    n = static_cast<std::uint64_t>(signed_value);
  } else if (v.is_number_float()) {
    // An integer literal too large for 64 bits arrives as a float; report it as out of range
    // rather than as a notation problem.
    const double d = v.get<double>();
    // Infinity equals its own trunc(), so without isfinite() it would count as integral.
    const bool integral = std::isfinite(d) && std::trunc(d) == d;
    // With max 65535, 70000.0 is out of range, while 1.0 fits and so falls through to the notation
    // error. With the 64-bit max, the conversion to double already rounds up to 2^64 and adding
    // 1.0 changes nothing, so the literal 18446744073709551616 still meets the bound and is
    // refused here.
    if (integral && (d < 0 || d >= static_cast<double>(max) + 1.0)) {
      return error(ReadErrorKind::kOutOfRange, fmt::format("{} is out of range", v.dump()));
    }
    return error(ReadErrorKind::kNotInteger,
                 fmt::format("{} is not written as an integer", v.dump()));
  } else {
    return wrong_type(v, "an integer");
  }
  if (n > max) {
    return error(ReadErrorKind::kOutOfRange, fmt::format("{} is above {}", n, max));
  }
  // An empty list means no restriction. The 16-bit entries are widened for the comparison, so n is
  // not truncated.
  if (!allowed.empty() && std::ranges::find(allowed, n) == allowed.end()) {
    return error(ReadErrorKind::kNotAllowedValue, fmt::format("{} is not an allowed value", n));
  }
  // The result is rebuilt from n, so an accepted integer comes out as unsigned even if it was
  // stored as signed.
  return Value(n);
}

// Compares the whole string exactly, case included. Unlike the integer list in read_unsigned, an
// empty list here refuses every string.
Result read_one_of(const Value& v, std::span<const std::string_view> values) {
  if (!v.is_string()) {
    return wrong_type(v, "a string");
  }
  const auto& text = v.get_ref<const std::string&>();
  if (std::ranges::find(values, std::string_view(text)) == values.end()) {
    return error(ReadErrorKind::kNotAllowedValue,
                 fmt::format("\"{}\" is not an allowed value", text));
  }
  return v;
}

// Declared ahead because the readers are mutually recursive: read_value reaches itself again
// through read_array, and through read_record_impl and read_member.
Result read_record_impl(const Value& value, const RecordType& record);

Result read_value(const Value& v, const Type& type);

Result read_array(const Value& v, const Type& type) {
  // The description is checked before the value, so an incomplete description is reported whatever
  // the input holds. The enum and record cases in read_value keep the same order.
  if (type.item == nullptr) {
    return error(ReadErrorKind::kUnsupportedType, "array without item type");
  }
  if (!v.is_array()) {
    return wrong_type(v, "an array");
  }
  // Checked before any item is read, so an oversized array costs no item work. Without max_items
  // there is no limit, and a size equal to the limit passes.
  if (type.max_items && v.size() > *type.max_items) {
    return error(ReadErrorKind::kTooManyItems,
                 fmt::format("{} items, at most {} allowed", v.size(), *type.max_items));
  }
  Value out = Value::array();
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Indexes in messages count from zero. On failure the items collected so far are dropped with
    // out.
    auto item = within(read_value(v[i], *type.item), fmt::format("[{}]", i));
    if (!item) {
      return item;
    }
    out.push_back(std::move(*item));
  }
  return out;
}

Result read_value(const Value& v, const Type& type) {
  // There is no default label, so a compiler can warn when a new TypeKind is not handled. The
  // return after the switch covers values outside the enumeration.
  switch (type.kind) {
    case TypeKind::kString:
      return v.is_string() ? Result(v) : wrong_type(v, "a string");
    case TypeKind::kStringOrNull:
      return v.is_string() || v.is_null() ? Result(v) : wrong_type(v, "a string or null");
    case TypeKind::kBoolean:
      return v.is_boolean() ? Result(v) : wrong_type(v, "a boolean");
    case TypeKind::kNull:
      return v.is_null() ? Result(v) : wrong_type(v, "null");
    case TypeKind::kUint16:
      return read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), type.allowed_integers);
    case TypeKind::kUint64:
      return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), {});
    case TypeKind::kEnum:
      if (type.enumeration == nullptr) {
        return error(ReadErrorKind::kUnsupportedType, "enum without values");
      }
      return read_one_of(v, type.enumeration->values);
    case TypeKind::kConst:
      // A constant is read as an enum with one value. The span points into type, which outlives
      // the call.
      return read_one_of(v, std::span<const std::string_view>(&type.constant, 1));
    case TypeKind::kArray:
      return read_array(v, type);
    case TypeKind::kRecord:
      if (type.record == nullptr) {
        return error(ReadErrorKind::kUnsupportedType, "record without description");
      }
      return read_record_impl(v, *type.record);
    case TypeKind::kUnion:
      return error(ReadErrorKind::kUnsupportedType, "unions are not read");
  }
  return error(ReadErrorKind::kUnsupportedType, "unknown type kind");
}

Result read_member(const Value& v, const Member& member) {
  if (member.type == nullptr) {
    return error(ReadErrorKind::kUnsupportedType,
                 fmt::format("member \"{}\" without type", member.name));
  }
  return within(read_value(v, *member.type), fmt::format("member \"{}\"", member.name));
}

Result read_object_form(const Value& value, const RecordType& record) {
  // All names are checked before any member is read, so in a closed record an undeclared member is
  // reported ahead of a missing or mistyped one. In an open record it is tolerated but not copied,
  // since the loop below visits declared members only.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& name = it.key();
    const bool declared = std::ranges::any_of(
        record.members, [&](const Member& m) { return m.name == std::string_view(name); });
    if (!declared && record.closed) {
      return error(ReadErrorKind::kUndeclaredMember, fmt::format("undeclared member \"{}\"", name));
    }
  }
  Value out = Value::object();
  // Walking the description rather than the input gives the output the declaration order, whatever
  // order the input used.
  for (const Member& member : record.members) {
    const auto found = value.find(std::string(member.name));
    if (found == value.end()) {
      if (!member.optional) {
        return error(ReadErrorKind::kMissingMember,
                     fmt::format("missing member \"{}\"", member.name));
      }
      // An absent optional member stays absent; no null is put in its place. A null that is
      // present still has to fit the member's type.
      continue;
    }
    auto read = read_member(*found, member);
    if (!read) {
      return read;
    }
    out[std::string(member.name)] = std::move(*read);
  }
  return out;
}

// The member values in declaration order; only optional members at the end may be left off.
Result read_positional_form(const Value& value, const RecordType& record) {
  // For members a, b (optional), c, d (optional), required starts at 4, drops to 3 for d and stops
  // at c. Three or four elements are then accepted, and b needs its element although it is
  // optional.
  std::size_t required = record.members.size();
  while (required > 0 && record.members[required - 1].optional) {
    --required;
  }
  if (value.size() < required || value.size() > record.members.size()) {
    return error(ReadErrorKind::kWrongElementCount,
                 fmt::format("{} elements, expected {} to {}", value.size(), required,
                             record.members.size()));
  }
  Value out = Value::object();
  // The count check above keeps i inside record.members. Optional members left off at the end get
  // no entry in out.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Member& member = record.members[i];
    auto read = read_member(value[i], member);
    if (!read) {
      return read;
    }
    out[std::string(member.name)] = std::move(*read);
  }
  return out;
}

Result read_record_impl(const Value& value, const RecordType& record) {
  if (value.is_object()) {
    return read_object_form(value, record);
  }
  if (value.is_array()) {
    return read_positional_form(value, record);
  }
  return wrong_type(value, "an object or an array");
}

}  // namespace

// The boundary where exceptions become kInternal errors. bad_alloc derives from std::exception, so
// its handler has to come first to be reached.
std::expected<Value, ReadError> read_record_value(const Value& value, const RecordType& record) {
  try {
    return read_record_impl(value, record);
  } catch (const std::bad_alloc&) {
    return error(ReadErrorKind::kInternal, "out of memory");
  } catch (const std::exception& ex) {
    return error(ReadErrorKind::kInternal, ex.what());
  }
}

std::expected<Value, ReadError> read_record(std::string_view text, const RecordType& record) {
  auto parsed = parse_strict(text);
  if (!parsed) {
    // A parse error is passed on with its own kind and message, before the record description
    // plays any part.
    return std::unexpected(std::move(parsed.error()));
  }
  return read_record_value(*parsed, record);
}

}  // namespace platform::json
