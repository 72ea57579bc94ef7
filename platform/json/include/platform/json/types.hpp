#pragma once

// Descriptions of the contract types, written once as immutable static data and read both by the
// typed reader (read_record) and by the schema writer of the contract document.
//
// Everything here is a literal type: define descriptions as `inline constexpr` objects at namespace
// scope, with their member and value lists in `inline constexpr std::array`s, and point at them.
// A description with a non-empty name is a named definition (the schema writer refers to it by
// name); one with an empty name is written inline where it is used.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::json {

struct Type;

enum class TypeKind : std::uint8_t {
  kString,        // JSON string
  kStringOrNull,  // JSON string or null
  kBoolean,       // true or false
  kNull,          // only null (the value of a command without value)
  kUint16,        // integer notation, 0..65535 ("format" uint16, "minimum" 0)
  kUint64,        // integer notation, 0..2^64-1 ("format" uint64, "minimum" 0)
  kEnum,          // a string that is one of `Type::enumeration->values`
  kConst,         // a string equal to `Type::constant` (written in a schema as a one-value enum)
  kArray,         // array of `Type::item`, at most `Type::max_items` elements when set
  kRecord,        // object described by `Type::record`
  kUnion,         // one of the record variants of `Type::union_type` (answers only; not readable)
};

// One member of a record, in declaration order.
struct Member {
  std::string_view name{};
  const Type* type = nullptr;
  bool optional = false;  // may be left out; optional members are absent from "required"
};

// An object type. Closed records refuse members they do not declare
// ("additionalProperties": false); open ones ignore them.
struct RecordType {
  std::string_view name{};  // empty: an inline record (e.g. a union variant)
  bool closed = true;
  std::string_view description{};  // empty: none
  std::span<const Member> members{};
};

// A named (or, with an empty name, inline) list of allowed string values, in order.
struct EnumType {
  std::string_view name{};
  std::span<const std::string_view> values{};
};

// "oneOf" of record variants, in order.
struct UnionType {
  std::string_view name{};
  std::span<const RecordType* const> variants{};
};

struct Type {
  TypeKind kind = TypeKind::kString;
  const EnumType* enumeration = nullptr;     // kEnum
  std::string_view constant{};               // kConst
  const Type* item = nullptr;                // kArray
  std::optional<std::uint32_t> max_items{};  // kArray: "maxItems"
  const RecordType* record = nullptr;        // kRecord
  const UnionType* union_type = nullptr;     // kUnion
  // kUint16 only: when not empty, the only allowed values (one value: a constant).
  std::span<const std::uint16_t> allowed_integers{};
};

// The scalar types, to point members at. Named like the types they stand for rather than as
// kName constants; the contract descriptions across the tree are written with these names.
// NOLINTBEGIN(readability-identifier-naming)
inline constexpr Type string_type{.kind = TypeKind::kString};
inline constexpr Type string_or_null_type{.kind = TypeKind::kStringOrNull};
inline constexpr Type boolean_type{.kind = TypeKind::kBoolean};
inline constexpr Type null_type{.kind = TypeKind::kNull};
inline constexpr Type uint16_type{.kind = TypeKind::kUint16};
inline constexpr Type uint64_type{.kind = TypeKind::kUint64};
// NOLINTEND(readability-identifier-naming)

// Builders for the composite kinds; the referenced descriptions must have static storage.
[[nodiscard]] constexpr Type enum_of(const EnumType& enumeration) {
  return Type{.kind = TypeKind::kEnum, .enumeration = &enumeration};
}
[[nodiscard]] constexpr Type constant_of(std::string_view value) {
  return Type{.kind = TypeKind::kConst, .constant = value};
}
[[nodiscard]] constexpr Type array_of(const Type& item,
                                      std::optional<std::uint32_t> max_items = std::nullopt) {
  return Type{.kind = TypeKind::kArray, .item = &item, .max_items = max_items};
}
[[nodiscard]] constexpr Type record_of(const RecordType& record) {
  return Type{.kind = TypeKind::kRecord, .record = &record};
}
[[nodiscard]] constexpr Type union_of(const UnionType& union_type) {
  return Type{.kind = TypeKind::kUnion, .union_type = &union_type};
}
[[nodiscard]] constexpr Type uint16_one_of(std::span<const std::uint16_t> allowed) {
  return Type{.kind = TypeKind::kUint16, .allowed_integers = allowed};
}

}  // namespace platform::json
