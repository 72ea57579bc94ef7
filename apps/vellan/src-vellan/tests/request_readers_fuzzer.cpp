// The typed request readers on arbitrary text. The first byte picks the command; the rest is the
// request text. What the typed read accepts survives a round trip through the compact writer,
// and a command's own reader accepts nothing the typed read refuses.

#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <platform/json.hpp>
#include <string_view>

#include "bridge/declare_origins.hpp"
#include "bridge/drain_activations.hpp"
#include "bridge/handshake.hpp"
#include "bridge/installation.hpp"
#include "bridge/later_commands.hpp"
#include "bridge/open_external.hpp"
#include "protocol.hpp"

namespace {

namespace pj = platform::json;
using pelliward::protocol::kBridgeCommands;

// Whether the command's own reader accepts `text`; the notification reader is left to the
// notification target.
bool command_reader_accepts(std::string_view command, std::string_view text) {
  using namespace pelliward;  // NOLINT(google-build-using-namespace): the reader names only
  if (command == "native_declare_embedded_origins") {
    return read_declare_origins_request(text).has_value();
  }
  if (command == "native_drain_activations") {
    return read_drain_activations_request(text).has_value();
  }
  if (command == "native_exchange_installation") {
    return read_exchange_installation_request(text).has_value();
  }
  if (command == "native_handshake") {
    return read_handshake_request(text).has_value();
  }
  if (command == "native_open_external") {
    return read_open_external_request(text).has_value();
  }
  if (command == "native_prepare_remote_notifications") {
    return read_prepare_remote_notifications_request(text).has_value();
  }
  if (command == "native_revoke_installation") {
    return read_revoke_installation_request(text).has_value();
  }
  if (command == "native_revoke_stored_installation") {
    return read_revoke_stored_installation_request(text).has_value();
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto& command = kBridgeCommands.at(data[0] % kBridgeCommands.size());
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto value = pj::read_record(text, *command.request);
  if (command_reader_accepts(command.name, text)) {
    pw_fuzz::check(value.has_value(), "a command reader accepts only what the typed read does");
  }
  if (!value) {
    return 0;
  }
  const auto written = pj::write_compact(*value);
  pw_fuzz::check(written.has_value(), "an accepted request can be written");
  const auto again = pj::read_record(*written, *command.request);
  pw_fuzz::check(again.has_value(), "the written request is read again");
  pw_fuzz::check(*again == *value, "the request read again equals the first");
  return 0;
}
