// The strict reader on arbitrary bytes: it never crashes, and what it accepts survives a round
// trip through the compact writer (written, read again: the same value, and the same text when
// written once more).

#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <platform/json.hpp>
#include <string_view>

namespace pj = platform::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = pj::parse_strict(text);
  if (!value) {
    return 0;
  }
  const auto written = pj::write_compact(*value);
  if (!written) {
    // Only a number too large for a double (read as infinity) has no JSON text.
    pw_fuzz::check(written.error().kind == pj::WriteErrorKind::kNotRepresentable,
                   "an accepted value can be written");
    return 0;
  }
  const auto again = pj::parse_strict(*written);
  pw_fuzz::check(again.has_value(), "the written text is read again");
  pw_fuzz::check(*again == *value, "the value read again equals the first");
  const auto rewritten = pj::write_compact(*again);
  pw_fuzz::check(rewritten.has_value() && *rewritten == *written, "writing is a fixpoint");
  return 0;
}
