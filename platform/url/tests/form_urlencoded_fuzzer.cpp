// application/x-www-form-urlencoded on arbitrary bytes: parse, serialise, parse again gives the
// same pairs, and serialising those gives the same text.

#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <platform/form_urlencoded.hpp>
#include <string>
#include <string_view>

namespace pu = platform::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pairs = pu::parse_form_urlencoded(text);
  const std::string serialised = pu::serialize_form_urlencoded(pairs);
  const auto again = pu::parse_form_urlencoded(serialised);
  pw_fuzz::check(again == pairs, "parse, serialise, parse gives the same pairs");
  pw_fuzz::check(pu::serialize_form_urlencoded(again) == serialised, "serialising is a fixpoint");
  return 0;
}
