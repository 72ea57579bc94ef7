// The URL parser on arbitrary bytes, alone or against a base: "input" or "input\0base". What it
// accepts serialises to an href that parses to itself, with the same origin.

#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <platform/url.hpp>
#include <string>
#include <string_view>

namespace pu = platform::url;

namespace {

void check_stable(const pu::Url& url) {
  const std::string href = pu::href(url);
  const auto again = pu::parse(href);
  pw_fuzz::check(again.has_value(), "the href parses");
  pw_fuzz::check(pu::href(*again) == href, "the href parses to itself");
  pw_fuzz::check(pu::origin(*again) == pu::origin(url), "the origin is stable");
  pw_fuzz::check(pu::href(*again, true) == pu::href(url, true), "the href without fragment too");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) {
    if (const auto url = pu::parse(bytes)) {
      check_stable(*url);
    }
    return 0;
  }
  const auto base = pu::parse(bytes.substr(nul + 1));
  if (!base) {
    return 0;
  }
  check_stable(*base);
  if (const auto url = pu::parse(bytes.substr(0, nul), &*base)) {
    check_stable(*url);
  }
  return 0;
}
