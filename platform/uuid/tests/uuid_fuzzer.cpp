// UUID parsing on arbitrary bytes: an accepted text has one of the four forms' lengths, and the
// value survives its canonical text and each of the other forms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <platform/uuid.hpp>
#include <string>
#include <string_view>

namespace pu = platform::uuid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto id = pu::parse(text);
  if (!id) {
    return 0;
  }
  pw_fuzz::check(size == 32 || size == 36 || size == 38 || size == 45,
                 "only the four forms are accepted");
  const std::string canonical = pu::to_string(*id);
  pw_fuzz::check(canonical.size() == 36, "the canonical text has 36 characters");
  std::string digits;
  for (const char c : canonical) {
    pw_fuzz::check(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'),
                   "the canonical text is lower-case hex with hyphens");
    if (c != '-') {
      digits.push_back(c);
    }
  }
  std::string upper = canonical;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  const std::array<std::string, 5> forms = {canonical, digits, "{" + canonical + "}",
                                            "urn:uuid:" + canonical, upper};
  for (const std::string& form : forms) {
    const auto again = pu::parse(form);
    pw_fuzz::check(again.has_value() && *again == *id, "every form gives the same value");
  }
  return 0;
}
