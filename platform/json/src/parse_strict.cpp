#include <fmt/format.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "utf8.hpp"

namespace platform::json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the value from nlohmann's SAX events, refusing duplicate member names as they are read
// (a DOM parser would silently keep one of them) and nesting beyond kMaxParseDepth.
// bugprone-exception-escape flags the implicit default constructor: it reaches a throw inside
// nlohmann's json_value(value_t) behind basic_json's noexcept default constructor, a consistency
// check that cannot fire for the null value that constructor makes. Any class holding a Value
// gets the same finding.
// NOLINTNEXTLINE(bugprone-exception-escape)
class StrictBuilder {
 public:
  bool null() { return add(Value(nullptr)); }
  bool boolean(bool v) { return add(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return add(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return add(Value(v)); }
  bool number_float(Value::number_float_t v, const Value::string_t& /*literal*/) {
    return add(Value(v));
  }
  bool string(Value::string_t& v) { return add(Value(std::move(v))); }
  bool binary(Value::binary_t& /*unused*/) { return fail(ReadErrorKind::kSyntax, "binary value"); }

  bool start_object(std::size_t /*size*/) {
    if (!open(Value::object())) {
      return false;
    }
    keys_.emplace_back();
    return true;
  }
  bool key(Value::string_t& name) {
    if (!keys_.back().insert(name).second) {
      return fail(ReadErrorKind::kDuplicateMember, fmt::format("duplicate member \"{}\"", name));
    }
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    return close();
  }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) {
    // A complete value followed by anything but white space is reported as trailing text.
    const ReadErrorKind kind = complete_ ? ReadErrorKind::kTrailingText : ReadErrorKind::kSyntax;
    return fail(kind, fmt::format("at byte {}: {}", position, ex.what()));
  }

  [[nodiscard]] std::optional<ReadError>& error() { return error_; }
  [[nodiscard]] Value take() { return std::move(root_); }

 private:
  // Places `v` in the open container (or as the root) and returns where it now lives.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      complete_ = !root_.is_structured();  // a container completes when it closes
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Value& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool add(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value&& container) {
    if (stack_.size() >= kMaxParseDepth) {
      return fail(ReadErrorKind::kTooDeep, fmt::format("nesting deeper than {}", kMaxParseDepth));
    }
    Value* where = place(std::move(container));
    stack_.push_back(where);
    return true;
  }

  bool close() {
    stack_.pop_back();
    complete_ = stack_.empty();
    return true;
  }

  bool fail(ReadErrorKind kind, std::string message) {
    if (!error_) {
      error_ = ReadError{kind, std::move(message)};
    }
    return false;
  }

  Value root_;
  std::vector<Value*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
  bool complete_ = false;
  std::optional<ReadError> error_;
};

}  // namespace

std::expected<Value, ReadError> parse_strict(std::string_view text) {
  if (!detail::is_valid_utf8(text)) {
    return std::unexpected(ReadError{ReadErrorKind::kInvalidUtf8, "text is not valid UTF-8"});
  }
  // nlohmann skips a leading byte-order mark; only JSON white space may surround the value.
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected(ReadError{ReadErrorKind::kSyntax, "byte-order mark before the value"});
  }
  // nlohmann's lexer takes a NUL byte for the end of the input and would ignore what follows;
  // JSON allows that byte nowhere (inside strings it must be escaped).
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(ReadError{ReadErrorKind::kSyntax, "NUL byte in the text"});
  }
  try {
    StrictBuilder builder;
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder,
                                     Value::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/false);
    if (!ok || builder.error()) {
      if (builder.error()) {
        return std::unexpected(std::move(*builder.error()));
      }
      return std::unexpected(ReadError{ReadErrorKind::kSyntax, "not a JSON value"});
    }
    return builder.take();
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{ReadErrorKind::kInternal, "out of memory"});
  } catch (const std::exception& ex) {
    return std::unexpected(ReadError{ReadErrorKind::kInternal, ex.what()});
  }
}

}  // namespace platform::json
