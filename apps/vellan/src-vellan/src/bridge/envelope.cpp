/*
 * Turns the outcome of a bridge command into JSON text and settles the invoke with it. The head
 * writer fills an object its caller has opened, and the caller then adds any value and closes it.
 * A command that fails still resolves the invoke, with status "failure"; a rejection means that
 * the JSON text itself could not be produced.
 */
#include "bridge/envelope.hpp"

#include <vellan/invoke.hpp>

namespace pelliward {

void write_native_error(platform::json::Writer& writer, const NativeError& error) {
  writer.key("error")
      .begin_object()
      .key("code")
      .string(native_error_code_name(error.code))
      .key("message")
      .string(error.message)
      .key("retryable")
      .boolean(error.retryable)
      .key("correlationId")
      .string(error.correlation_id)
      .end_object();
}

void write_envelope_head(platform::json::Writer& writer, const std::string& request_id,
                         const NativeError* error) {
  writer.key("status").string(error == nullptr ? "success" : "failure");
  writer.key("requestId").string(request_id);
  if (error != nullptr) {
    write_native_error(writer, *error);
  }
}

std::expected<std::string, platform::json::WriteError> write_null_command_result(
    const NullCommandResult& result) {
  platform::json::Writer writer(platform::json::Writer::kDefaultReserve);
  writer.begin_object();
  if (result.outcome) {
    write_envelope_head(writer, result.request_id, nullptr);
    // A success without a value still carries the member, as an explicit null.
    writer.key("value").null();
  } else {
    write_envelope_head(writer, result.request_id, &result.outcome.error());
  }
  writer.end_object();
  // The writes above return nothing that is checked, so a write error reaches the caller through
  // this result.
  return std::move(writer).finish();
}

void respond_written(vellan::Resolver& resolver,
                     std::expected<std::string, platform::json::WriteError> text) {
  if (text) {
    resolver.resolve(std::move(*text));
  } else {
    resolver.reject(std::move(text.error().message));
  }
}

void respond_null_result(vellan::Resolver& resolver, const NullCommandResult& result) {
  respond_written(resolver, write_null_command_result(result));
}

}  // namespace pelliward
