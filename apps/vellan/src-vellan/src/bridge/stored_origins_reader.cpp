// read_stored_origins: keeps the "origins" array of the stored file and skips everything else
// whatever it holds (repeated names, any depth), reading the events of the text as they come.

#include <cstddef>
#include <cstdint>
#include <platform/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bridge/embedded_origins.hpp"

namespace pelliward {
namespace {

namespace pj = platform::json;

// Depth 0 is outside the value, 1 inside the outer object or array, 2 inside the origins array.
// NOLINTNEXTLINE(bugprone-exception-escape): see StrictBuilder in platform/json.
class StoredOriginsReader final : public pj::EventHandler {
 public:
  bool null() override { return scalar(nullptr); }
  bool boolean(bool /*v*/) override { return scalar(nullptr); }
  bool number_integer(number_integer_t /*v*/) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t /*v*/) override { return scalar(nullptr); }
  bool number_float(number_float_t /*v*/, const string_t& /*literal*/) override {
    return scalar(nullptr);
  }
  bool string(string_t& v) override { return scalar(&v); }
  bool binary(binary_t& /*v*/) override { return false; }

  bool start_object(std::size_t /*size*/) override {
    if (depth_ == 0) {
      form_ = Form::kObject;
    } else if (claims_next_value()) {
      return false;  // an object where the origins array belongs, or inside it
    }
    ++depth_;
    return true;
  }
  bool start_array(std::size_t /*size*/) override {
    if (depth_ == 0) {
      form_ = Form::kArray;
    } else if (claims_next_value()) {
      if (in_origins_) {
        return false;  // an array inside the origins array
      }
      if (form_ == Form::kArray && ++outer_items_ > 1) {
        return false;
      }
      origins_next_ = false;
      in_origins_ = true;
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && name == "origins") {
      if (origins_seen_) {
        return false;
      }
      origins_seen_ = true;
      origins_next_ = true;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) {
      in_origins_ = false;
    }
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*ex*/) override {
    return false;
  }

  // The origins once the whole text has been read.
  [[nodiscard]] std::optional<StoredOrigins> take() {
    const bool complete = form_ == Form::kObject ? origins_seen_ : outer_items_ == 1;
    if (!complete) {
      return std::nullopt;
    }
    return StoredOrigins{std::move(origins_)};
  }

 private:
  enum class Form : std::uint8_t { kNone, kObject, kArray };

  // True when the value that starts now is the origins array or an element of it.
  [[nodiscard]] bool claims_next_value() const {
    return (depth_ == 1 && (origins_next_ || form_ == Form::kArray)) ||
           (depth_ == 2 && in_origins_);
  }

  bool scalar(string_t* text) {
    if (depth_ == 0) {
      return false;  // the whole file is a single scalar
    }
    if (!claims_next_value()) {
      return true;  // inside a skipped member
    }
    if (!in_origins_ || text == nullptr) {
      return false;  // a scalar where the origins array belongs, or a non-string element
    }
    origins_.push_back(std::move(*text));
    return true;
  }

  Form form_ = Form::kNone;
  std::size_t depth_ = 0;
  bool origins_seen_ = false;
  bool origins_next_ = false;  // the next value is that of "origins"
  bool in_origins_ = false;
  std::size_t outer_items_ = 0;
  std::vector<std::string> origins_;
};

}  // namespace

std::optional<StoredOrigins> read_stored_origins(std::string_view text) {
  StoredOriginsReader reader;
  if (!pj::read_events(text, reader)) {
    return std::nullopt;
  }
  return reader.take();
}

}  // namespace pelliward
