// The release feed with arbitrary text: reading never crashes, and what it accepts is a release
// the updater can act on (a semantic version, an https archive URL as the URL parser serialises
// it, a signature text), read the same way again from a canonical rewrite.

#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "updater/feed.hpp"
#include "updater/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto release = vellan::updater::read_feed(text, "linux-x86_64");
  if (!release) {
    pw_fuzz::check(!release.error().empty(), "a refusal says why");
    return 0;
  }
  pw_fuzz::check(vellan::updater::parse_semver(release->version).has_value(),
                 "the version is a semantic version");
  pw_fuzz::check(release->url.starts_with("https://"), "the archive URL is https");
  pw_fuzz::check(vellan::updater::https_url(release->url) == release->url,
                 "the archive URL is its own serialisation");

  nlohmann::ordered_json feed;
  feed["version"] = release->version;
  if (!release->notes.empty()) {
    feed["notes"] = release->notes;
  }
  if (!release->pub_date.empty()) {
    feed["pub_date"] = release->pub_date;
  }
  feed["platforms"]["linux-x86_64"] = {{"url", release->url}, {"signature", release->signature}};
  const auto again = vellan::updater::read_feed(feed.dump(), "linux-x86_64");
  pw_fuzz::check(again.has_value(), "a canonical rewrite of an accepted feed reads");
  if (again) {
    pw_fuzz::check(again->version == release->version && again->url == release->url &&
                       again->signature == release->signature && again->notes == release->notes &&
                       again->pub_date == release->pub_date,
                   "the rewrite reads as the same release");
  }
  return 0;
}
