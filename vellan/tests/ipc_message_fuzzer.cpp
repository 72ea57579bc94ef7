// The page channel's message reader on arbitrary bytes: it never crashes, and a text reads exactly
// as the same text after one leading space (JSON white space), which only the full strict parse
// reads. So the direct reading of the page-side script's layout decides as that parse would.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <fuzz_check.hpp>
#include <string>
#include <string_view>

#include "ipc_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::string kToken(64, 'a');
  static const std::expected<std::string, std::string> kTopUrl = "https://app.example/inbox";
  const auto direct = vellan::read_ipc_message(text, kToken, kTopUrl);
  const auto spaced = vellan::read_ipc_message(" " + std::string(text), kToken, kTopUrl);
  pw_fuzz::check(direct.has_value() == spaced.has_value(), "both readings accept or refuse");
  if (direct) {
    pw_fuzz::check(direct->command == spaced->command, "both read the same command");
    pw_fuzz::check(direct->payload == spaced->payload, "both read the same payload");
  } else {
    pw_fuzz::check(direct.error() == spaced.error(), "both refuse for the same reason");
  }
  return 0;
}
