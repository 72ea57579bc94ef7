#pragma once
// The CommandResult envelope: the one JSON answer of every bridge command, success or failure.

#include <expected>
#include <platform/json/writer.hpp>
#include <string>
#include <utility>
#include <variant>

#include "bridge/native_error.hpp"

namespace vellan {
class Resolver;
}

namespace pelliward {

// The answer of a command whose value is T. The request id is "" for failures found before the
// request was read, else the request's own text exactly as sent.
template <class T>
struct CommandResult {
  std::string request_id;
  std::expected<T, NativeError> outcome;
};

using NullCommandResult = CommandResult<std::monostate>;

[[nodiscard]] inline NullCommandResult null_success(std::string request_id) {
  return {std::move(request_id), std::monostate{}};
}
[[nodiscard]] inline NullCommandResult null_failure(std::string request_id, NativeError error) {
  return {std::move(request_id), std::unexpected(std::move(error))};
}

// Writes `"error":{code,message,retryable,correlationId}` into an open envelope object.
void write_native_error(platform::json::Writer& writer, const NativeError& error);

// Writes `"status":...,"requestId":...` and, for a failure, the error member; the caller adds
// the value of a success. The object must already be open.
void write_envelope_head(platform::json::Writer& writer, const std::string& request_id,
                         const NativeError* error);

[[nodiscard]] std::expected<std::string, platform::json::WriteError> write_null_command_result(
    const NullCommandResult& result);

// Resolves the invoke with the envelope's text, or rejects it with the writer's message.
void respond_null_result(vellan::Resolver& resolver, const NullCommandResult& result);

// Resolves with `text`, or rejects with the writer's message: the tail every envelope answer
// shares.
void respond_written(vellan::Resolver& resolver,
                     std::expected<std::string, platform::json::WriteError> text);

}  // namespace pelliward
