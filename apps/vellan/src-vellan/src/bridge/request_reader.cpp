/*
 * Turns request text into a checked value and takes members out of it. read_request_value comes
 * first, and the accessors then copy strings out, so their results do not depend on the value's
 * lifetime.
 */
#include "bridge/request_reader.hpp"

#include "bridge/request_limits.hpp"

namespace pelliward {

std::unexpected<NativeError> invalid_argument() {
  return std::unexpected(make_native_error(NativeErrorCode::kInvalidArgument, false));
}

std::expected<platform::json::Value, NativeError> read_request_value(
    std::string_view text, const platform::json::RecordType& type) {
  if (auto limited = check_request_text(text); !limited) {
    return std::unexpected(std::move(limited.error()));
  }
  auto value = platform::json::read_record(text, type);
  if (!value) {
    return invalid_argument();
  }
  return std::move(*value);
}

// For required members: it has no result for a missing one, so read_open_external_request calls it
// inside a try block.
std::string string_member(const platform::json::Value& value, const char* name) {
  return value.at(name).get<std::string>();
}

// An absent member and an explicit null give the same empty result.
std::optional<std::string> optional_string_member(const platform::json::Value& value,
                                                  const char* name) {
  const auto it = value.find(name);
  if (it == value.end() || it->is_null()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::vector<std::string> string_array_member(const platform::json::Value& value, const char* name) {
  std::vector<std::string> texts;
  for (const auto& element : value.at(name)) {
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace pelliward
