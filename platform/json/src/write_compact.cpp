/*
 * Turns a Value tree into compact JSON text by walking it recursively and issuing the matching
 * calls on a single Writer. Failures travel two ways: a value without a JSON form makes
 * write_value return false and stops the walk, while errors such as invalid UTF-8 stay in the
 * Writer until finish() returns them. Both public functions go through write and differ only in
 * the key order they pass.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/writer.hpp"

namespace platform::json {
namespace {

// The order is handed down the recursion, so it applies to objects at every depth. Bytewise order
// puts "B" before "a".
enum class KeyOrder : std::uint8_t { kStored, kBytewise };

// Returns false when the value cannot be written as JSON; the writer holds other errors.
bool write_value(Writer& writer, const Value& value, KeyOrder order) {
  switch (value.type()) {
    case Value::value_t::null:
      writer.null();
      return true;
    case Value::value_t::boolean:
      writer.boolean(value.get<bool>());
      return true;
    case Value::value_t::number_integer:
      writer.integer(value.get<std::int64_t>());
      return true;
    case Value::value_t::number_unsigned:
      writer.unsigned_integer(value.get<std::uint64_t>());
      return true;
    case Value::value_t::number_float:
      // JSON has no infinity or NaN, and dump() would write null for them, silently changing the
      // value.
      if (!std::isfinite(value.get<double>())) {
        return false;
      }
      writer.raw(value.dump());  // nlohmann's shortest round-trip form
      return true;
    case Value::value_t::string:
      writer.string(value.get_ref<const std::string&>());
      return true;
    case Value::value_t::array:
      writer.begin_array();
      // An error held by the Writer does not stop this loop; the remaining calls on it then add
      // nothing.
      for (const Value& item : value) {
        if (!write_value(writer, item, order)) {
          return false;
        }
      }
      writer.end_array();
      return true;
    case Value::value_t::object: {
      // The entries only refer to keys and values inside value, so sorting moves small pairs and
      // leaves the object itself untouched.
      std::vector<std::pair<std::string_view, const Value*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        members.emplace_back(it.key(), &it.value());
      }
      if (order == KeyOrder::kBytewise) {
        // string_view compares through char_traits<char>, i.e. as unsigned bytes.
        std::ranges::sort(members, {}, &std::pair<std::string_view, const Value*>::first);
      }
      writer.begin_object();
      for (const auto& [name, member] : members) {
        writer.key(name);
        if (!write_value(writer, *member, order)) {
          return false;
        }
      }
      writer.end_object();
      return true;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return false;
  }
  return false;
}

std::expected<std::string, WriteError> write(const Value& value, KeyOrder order) {
  try {
    Writer writer;
    // Returning here skips finish(), so this error wins over one the Writer may already hold.
    if (!write_value(writer, value, order)) {
      return std::unexpected(
          WriteError{WriteErrorKind::kNotRepresentable, "value has no JSON text form"});
    }
    return std::move(writer).finish();
  } catch (const std::bad_alloc&) {
    return std::unexpected(WriteError{WriteErrorKind::kInternal, "out of memory"});
  } catch (const std::exception& ex) {
    return std::unexpected(WriteError{WriteErrorKind::kInternal, ex.what()});
  }
}

}  // namespace

std::expected<std::string, WriteError> write_compact(const Value& value) {
  return write(value, KeyOrder::kStored);
}

// The order in which members were added does not affect the text, at any depth.
std::expected<std::string, WriteError> write_compact_sorted(const Value& value) {
  return write(value, KeyOrder::kBytewise);
}

}  // namespace platform::json
