/*
 * Builds JSON text piece by piece in out_, while the stack levels_ records the open containers and
 * what each expects next. A value call asks before_value for permission, appends its text and then
 * calls after_value; containers do the last step when they close. The first failure is kept in
 * error_ and turns later calls into no-ops, so callers can chain calls and look at the outcome
 * once, in finish(). Public calls run inside guarded, which stores exceptions as errors too.
 */
#include "platform/json/writer.hpp"

#include <array>
#include <charconv>
#include <exception>
#include <new>
#include <utility>

#include "utf8.hpp"

namespace platform::json {
namespace {

constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// The cast matters where char is signed: bytes from 0x80 up would be negative, compare below 0x20
// and be escaped in the middle of a UTF-8 sequence.
bool needs_escape(char ch) noexcept {
  return ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20;
}

// Escapes only what JSON requires; `text` is already known to be valid UTF-8. Runs that need no
// escape are appended whole: answers are mostly such runs.
void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  // Start of the text not yet copied. For a"b the quote at i = 1 appends a, sets run to 2 and
  // writes the escape; the append after the loop adds b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (!needs_escape(ch)) {
      continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(ch);
        out += "\\u00";
        out.push_back(kHexDigits[byte >> 4U]);
        out.push_back(kHexDigits[byte & 0x0FU]);
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room and ec needs no check.
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

}  // namespace

// The callers are noexcept, so an exception leaving this function would end the program. Text
// appended before the exception is not rolled back; that does no harm, because finish() returns
// the error instead of out_.
template <typename Work>
Writer& Writer::guarded(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    // Short enough for the string's own buffer: recording the failure needs no memory.
    fail(WriteErrorKind::kInternal, "out of memory");
  } catch (...) {
    fail(WriteErrorKind::kInternal, "text too long");
  }
  return *this;
}

// A failed reservation does not throw out of the constructor; it becomes the writer's first error.
Writer::Writer(std::size_t reserve) {
  guarded([this, reserve] { out_.reserve(reserve); });
}

void Writer::fail(WriteErrorKind kind, std::string message) {
  // The first error is kept, since later ones may merely follow from it.
  if (!error_) {
    error_ = WriteError{kind, std::move(message)};
  }
}

// Decides whether a value may stand here, and also writes the comma and advances the state, so it
// must run exactly once per value. In [1,2] the first item finds the level empty and adds no
// comma; the second adds one. Member values need none here because key() has already written it.
bool Writer::before_value() {
  if (error_) {
    return false;
  }
  if (levels_.empty()) {
    if (done_) {
      fail(WriteErrorKind::kMisuse, "a second top-level value");
      return false;
    }
    return true;
  }
  Level& level = levels_.back();
  switch (level.expect) {
    case Expect::kKeyOrEnd:
      fail(WriteErrorKind::kMisuse, "an object member value without a key");
      return false;
    case Expect::kMemberValue:
      // Set before the value is written, so if the value is itself a container, this level is
      // already waiting for the next key when that container closes.
      level.expect = Expect::kKeyOrEnd;
      return true;
    case Expect::kItemOrEnd:
      if (!level.empty) {
        out_.push_back(',');
      }
      level.empty = false;
      return true;
  }
  return false;
}

// Only the top level needs a note here, as before_value has already updated an enclosing
// container.
void Writer::after_value() {
  if (levels_.empty()) {
    done_ = true;
  }
}

bool Writer::append_string(std::string_view text) {
  // Validate before appending, since append_escaped relies on valid input.
  if (!detail::is_valid_utf8(text)) {
    fail(WriteErrorKind::kInvalidUtf8, "string is not valid UTF-8");
    return false;
  }
  append_escaped(out_, text);
  return true;
}

Writer& Writer::begin_object() noexcept {
  return guarded([this] {
    if (before_value()) {
      out_.push_back('{');
      levels_.push_back(Level{Expect::kKeyOrEnd, true});
    }
  });
}

Writer& Writer::end_object() noexcept {
  return guarded([this] {
    if (error_) {
      return;
    }
    // After a key the level expects a member value, so closing at that point, as in {"a":}, is
    // refused along with closing an array this way.
    if (levels_.empty() || levels_.back().expect != Expect::kKeyOrEnd) {
      fail(WriteErrorKind::kMisuse, "end_object without an open object awaiting a key");
      return;
    }
    // Pop before after_value, which takes an empty stack to mean that the top-level value is
    // complete.
    levels_.pop_back();
    out_.push_back('}');
    after_value();
  });
}

Writer& Writer::begin_array() noexcept {
  return guarded([this] {
    if (before_value()) {
      out_.push_back('[');
      levels_.push_back(Level{Expect::kItemOrEnd, true});
    }
  });
}

Writer& Writer::end_array() noexcept {
  return guarded([this] {
    if (error_) {
      return;
    }
    // An array level stays at kItemOrEnd for its whole life, which is what tells it apart from an
    // object here.
    if (levels_.empty() || levels_.back().expect != Expect::kItemOrEnd) {
      fail(WriteErrorKind::kMisuse, "end_array without an open array");
      return;
    }
    levels_.pop_back();
    out_.push_back(']');
    after_value();
  });
}

Writer& Writer::key(std::string_view name) noexcept {
  return guarded([this, name] {
    if (error_) {
      return;
    }
    if (levels_.empty() || levels_.back().expect != Expect::kKeyOrEnd) {
      fail(WriteErrorKind::kMisuse, "a key outside an object or where a value is due");
      return;
    }
    Level& level = levels_.back();
    if (!level.empty) {
      out_.push_back(',');
    }
    // The level moves on only once the name is accepted. A refused name can leave a comma behind
    // in out_, but the error it records keeps that text from being returned.
    if (append_string(name)) {
      out_.push_back(':');
      level.empty = false;
      level.expect = Expect::kMemberValue;
    }
  });
}

Writer& Writer::string(std::string_view value) noexcept {
  return guarded([this, value] {
    if (before_value() && append_string(value)) {
      after_value();
    }
  });
}

Writer& Writer::boolean(bool value) noexcept {
  return guarded([this, value] {
    if (before_value()) {
      out_ += value ? "true" : "false";
      after_value();
    }
  });
}

Writer& Writer::integer(std::int64_t value) noexcept {
  return guarded([this, value] {
    if (before_value()) {
      append_integer(out_, value);
      after_value();
    }
  });
}

Writer& Writer::unsigned_integer(std::uint64_t value) noexcept {
  return guarded([this, value] {
    if (before_value()) {
      append_integer(out_, value);
      after_value();
    }
  });
}

Writer& Writer::null() noexcept {
  return guarded([this] {
    if (before_value()) {
      out_ += "null";
      after_value();
    }
  });
}

// Checks only that the text is non-empty valid UTF-8. The caller must pass exactly one complete
// JSON value, as its syntax is not examined.
Writer& Writer::raw(std::string_view json_text) noexcept {
  return guarded([this, json_text] {
    if (!before_value()) {
      return;
    }
    if (json_text.empty()) {
      fail(WriteErrorKind::kMisuse, "empty raw value");
    } else if (!detail::is_valid_utf8(json_text)) {
      fail(WriteErrorKind::kInvalidUtf8, "raw text is not valid UTF-8");
    } else {
      out_ += json_text;
      after_value();
    }
  });
}

std::expected<std::string, WriteError> Writer::finish() && {
  // A stored error comes first, because it may be the very reason why a container is still open or
  // no value was written.
  if (error_) {
    return std::unexpected(std::move(*error_));
  }
  if (!levels_.empty()) {
    return std::unexpected(WriteError{WriteErrorKind::kMisuse, "a container is still open"});
  }
  if (!done_) {
    return std::unexpected(WriteError{WriteErrorKind::kMisuse, "no value was written"});
  }
  return std::move(out_);
}

}  // namespace platform::json
