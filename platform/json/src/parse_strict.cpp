#include <fmt/format.h>

#include <algorithm>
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
// (a DOM parser would silently keep one of them) and nesting beyond the depth it is given.
// bugprone-exception-escape flags the constructor: it reaches a throw inside
// nlohmann's json_value(value_t) behind basic_json's noexcept default constructor, a consistency
// check that cannot fire for the null value that constructor makes. Any class holding a Value
// gets the same finding.
// NOLINTNEXTLINE(bugprone-exception-escape)
class StrictBuilder {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(std::min(max_depth, kMaxParseDepth)) {}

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
    names_.emplace_back();
    return true;
  }
  bool key(Value::string_t& name) {
    if (!fresh_name(name)) {
      return fail(ReadErrorKind::kDuplicateMember, fmt::format("duplicate member \"{}\"", name));
    }
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    names_.pop_back();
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
  // Objects this small are searched where their members already are; a larger one keeps its
  // names in a set from then on, so that reading stays linear whatever the size.
  static constexpr std::size_t kSearchedMembers = 16;

  using Members = Value::object_t::Container;

  // False when the open object already has a member of this name.
  bool fresh_name(const std::string& name) {
    const auto& members = static_cast<const Members&>(stack_.back()->get_ref<Value::object_t&>());
    auto& names = names_.back();
    if (!names) {
      if (members.size() < kSearchedMembers) {
        return std::none_of(members.begin(), members.end(),
                            [&](const auto& member) { return member.first == name; });
      }
      names.emplace();
      for (const auto& member : members) {
        names->insert(member.first);
      }
    }
    return names->insert(name).second;
  }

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
    // key() has already refused a repeated name, so the member is appended without the ordered
    // object's own search on insertion (which made reading large objects quadratic).
    auto& members = static_cast<Members&>(parent.get_ref<Value::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool add(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value&& container) {
    if (stack_.size() >= max_depth_) {
      return fail(ReadErrorKind::kTooDeep, fmt::format("nesting deeper than {}", max_depth_));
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

  std::size_t max_depth_;
  Value root_;
  std::vector<Value*> stack_;
  // Per open object: its member names once it has outgrown the search.
  std::vector<std::optional<std::unordered_set<std::string>>> names_;
  std::string key_;
  bool complete_ = false;
  std::optional<ReadError> error_;
};

// The rules of the text around what nlohmann's parser checks itself.
std::optional<ReadError> check_text(std::string_view text) {
  if (!detail::is_valid_utf8(text)) {
    return ReadError{ReadErrorKind::kInvalidUtf8, "text is not valid UTF-8"};
  }
  // nlohmann skips a leading byte-order mark; only JSON white space may surround the value.
  if (text.starts_with(kByteOrderMark)) {
    return ReadError{ReadErrorKind::kSyntax, "byte-order mark before the value"};
  }
  // nlohmann's lexer takes a NUL byte for the end of the input and would ignore what follows;
  // JSON allows that byte nowhere (inside strings it must be escaped).
  if (text.find('\0') != std::string_view::npos) {
    return ReadError{ReadErrorKind::kSyntax, "NUL byte in the text"};
  }
  return std::nullopt;
}

// Reports the first syntax error of a text whose events go to another handler.
class ForwardingHandler final : public EventHandler {
 public:
  explicit ForwardingHandler(EventHandler& inner) : inner_(inner) {}

  bool null() override { return inner_.null(); }
  bool boolean(bool v) override { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) override { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& literal) override {
    return inner_.number_float(v, literal);
  }
  bool string(string_t& v) override { return inner_.string(v); }
  bool binary(binary_t& v) override { return inner_.binary(v); }
  bool start_object(std::size_t size) override { return inner_.start_object(size); }
  bool key(string_t& name) override { return inner_.key(name); }
  bool end_object() override { return inner_.end_object(); }
  bool start_array(std::size_t size) override { return inner_.start_array(size); }
  bool end_array() override { return inner_.end_array(); }
  bool parse_error(std::size_t position, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) override {
    syntax_error_ = fmt::format("at byte {}: {}", position, ex.what());
    return false;
  }

  [[nodiscard]] const std::optional<std::string>& syntax_error() const { return syntax_error_; }

 private:
  EventHandler& inner_;
  std::optional<std::string> syntax_error_;
};

}  // namespace

std::expected<void, ReadError> read_events(std::string_view text, EventHandler& handler) {
  if (auto error = check_text(text)) {
    return std::unexpected(std::move(*error));
  }
  try {
    ForwardingHandler forwarding(handler);
    if (Value::sax_parse(text.begin(), text.end(), &forwarding, Value::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return {};
    }
    if (forwarding.syntax_error()) {
      return std::unexpected(ReadError{ReadErrorKind::kSyntax, *forwarding.syntax_error()});
    }
    return std::unexpected(ReadError{ReadErrorKind::kWrongType, "refused by the reader"});
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{ReadErrorKind::kInternal, "out of memory"});
  } catch (const std::exception& ex) {
    return std::unexpected(ReadError{ReadErrorKind::kInternal, ex.what()});
  }
}

std::expected<Value, ReadError> parse_strict(std::string_view text, std::size_t max_depth) {
  if (auto error = check_text(text)) {
    return std::unexpected(std::move(*error));
  }
  try {
    StrictBuilder builder(max_depth);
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
