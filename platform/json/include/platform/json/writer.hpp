#pragma once

// Compact JSON writing: no white space, members in the order given, strings escaped only where
// JSON requires it (quotation mark, backslash, U+0000-U+001F) and otherwise written as UTF-8.
// Invalid UTF-8 is reported, never written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/reader.hpp"

namespace platform::json {

enum class WriteErrorKind : std::uint8_t {
  kInvalidUtf8,       // a string, member name or raw text that is not valid UTF-8
  kMisuse,            // calls that do not form one JSON value (value without key in an object,...)
  kNotRepresentable,  // NaN or infinity, or a binary / discarded value
  kInternal,          // out of memory or another unexpected failure
};

struct WriteError {
  WriteErrorKind kind = WriteErrorKind::kMisuse;
  std::string message;
};

// Streaming builder of one JSON value. Commas and colons are inserted by the writer. After the
// first error every further call is ignored and finish() reports that first error; running out
// of memory is such an error (kInternal), never an exception. Not thread-safe; one writer per text.
class Writer {
 public:
  static constexpr std::size_t kDefaultReserve = 128;

  explicit Writer(std::size_t reserve = kDefaultReserve);

  Writer& begin_object() noexcept;
  Writer& end_object() noexcept;
  Writer& begin_array() noexcept;
  Writer& end_array() noexcept;
  Writer& key(std::string_view name) noexcept;
  Writer& string(std::string_view value) noexcept;
  Writer& boolean(bool value) noexcept;
  Writer& integer(std::int64_t value) noexcept;
  Writer& unsigned_integer(std::uint64_t value) noexcept;
  Writer& null() noexcept;
  // Already valid JSON text of one value, written unchanged (only its UTF-8 is checked).
  Writer& raw(std::string_view json_text) noexcept;

  [[nodiscard]] bool ok() const { return !error_.has_value(); }

  // The finished text, or the first error; also an error while a container is still open or no
  // value was written.
  [[nodiscard]] std::expected<std::string, WriteError> finish() &&;

 private:
  enum class Expect : std::uint8_t { kKeyOrEnd, kMemberValue, kItemOrEnd };
  struct Level {
    Expect expect;
    bool empty;  // nothing written in this container yet
  };

  // Runs the work of one call. Growing the text or the level stack is the only thing that can
  // throw (std::bad_alloc, std::length_error); that becomes the writer's first error instead.
  template <typename Work>
  Writer& guarded(Work&& work) noexcept;
  bool before_value();
  void after_value();
  bool append_string(std::string_view text);
  void fail(WriteErrorKind kind, std::string message);

  std::string out_;
  std::vector<Level> levels_;
  bool done_ = false;  // the top-level value is complete
  std::optional<WriteError> error_;
};

// `value` as compact text, members in their stored order.
[[nodiscard]] std::expected<std::string, WriteError> write_compact(const Value& value);

// `value` as compact text with every object's members in ascending byte order of their names.
[[nodiscard]] std::expected<std::string, WriteError> write_compact_sorted(const Value& value);

}  // namespace platform::json
